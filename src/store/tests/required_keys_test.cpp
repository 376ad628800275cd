// Every key a store's record must hold, one missing at a time: the read fails naming it. The keys
// are listed here, not taken from the readers, so a key that a reader turns optional is seen.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/store/history.h"
#include "src/store/modes.h"
#include "src/store/settings.h"
#include "src/store/snippets.h"

namespace {

using namespace wendro;
using Ordered = nlohmann::ordered_json;

// One kind of record with its rules about keys. The required and optional lists together name each
// key of record, so a key added to record belongs in one of them too.
struct Store {
  const char* name;
  Ordered record;                      // a complete record that reads
  std::vector<const char*> required;   // the keys it may not lack
  std::vector<const char*> optional;   // keys it may lack
  std::function<Status(const json::Value&)> read;
};

// The readers return results of different types. This wrapper keeps just success or the error
// message, so that they all fit the read member of Store.
template <typename F>
std::function<Status(const json::Value&)> reader(F f) {
  // The copy of f is needed because the returned function outlives this call.
  return [f](const json::Value& v) -> Status {
    auto r = f(v);
    if (!r) return err(r.error());
    return {};
  };
}

TEST(StoreRecords, EachRequiredKeyMissingFailsTheReadAndOptionalOnesDoNot) {
  const Store stores[] = {
      {"settings",
       {{"activeModelId", "whisper-base"}, {"language", "de"}, {"hotkeyMode", "toggle"},
        {"hotkey", "F5"}, {"enhancementMode", "full"}, {"enhancementPrompt", "p"},
        {"autoStart", true}, {"theme", "dark"}, {"ttsEnabled", true}, {"idleUnloadSecs", 60}},
       {"activeModelId", "language", "hotkeyMode", "hotkey", "enhancementMode",
        "enhancementPrompt", "autoStart", "theme"},
       {"ttsEnabled", "idleUnloadSecs"},
       reader(settings_from_json)},
      {"modes",
       {{"id", "m1"}, {"name", "Mail"}, {"icon", "mail"}, {"enhancement", "custom"},
        {"prompt", "p"}, {"hotkey", ""}, {"appRules", {"com.example.mail"}}, {"isBuiltin", false}},
       {"id", "name", "icon", "enhancement", "prompt", "hotkey", "isBuiltin"},
       {"appRules"},
       reader(mode_from_json)},
      {"history",
       {{"id", "h1"}, {"text", "t"}, {"engineId", "e"}, {"enhanced", false},
        {"timestamp", "2025-03-01T08:00:00Z"}, {"durationMs", 5}},
       {"id", "text", "engineId", "enhanced", "timestamp", "durationMs"},
       {},
       reader(history_entry_from_json)},
      {"snippets",
       {{"id", "s1"}, {"trigger", "sig"}, {"title", "Signature"}, {"body", "Best"}},
       {"id", "trigger", "title", "body"},
       {},
       reader(snippet_from_json)},
  };
  for (const auto& store : stores) {
    // Going through text makes the record pass the parser first, as stored text does. If parsing
    // fails, its message is returned and v is not dereferenced.
    auto read = [&](const Ordered& record) {
      auto v = json::parse(record.dump());
      EXPECT_TRUE(v.ok()) << store.name;
      return v ? store.read(*v) : Status(err(v.error()));
    };
    // The complete record has to read first; otherwise a failure below might have nothing to do
    // with the key taken out.
    EXPECT_TRUE(read(store.record).ok()) << store.name;
    for (const char* key : store.required) {
      // A fresh copy each time, so exactly one key is missing.
      Ordered without = store.record;
      without.erase(key);
      auto r = read(without);
      ASSERT_FALSE(r.ok()) << store.name << " read without " << key;
      // Comparing the whole message makes sure the read failed over this key and not for some
      // other reason.
      EXPECT_EQ(r.error(), std::string("missing field `") + key + "`") << store.name;
    }
    for (const char* key : store.optional) {
      Ordered without = store.record;
      without.erase(key);
      EXPECT_TRUE(read(without).ok()) << store.name << " without " << key;
    }
  }
}

}  // namespace
