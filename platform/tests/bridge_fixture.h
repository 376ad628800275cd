// The bridge fixture shared by the bridge's tests: two windows, a handler that counts what reaches
// the application, the control channel with one verb, and the shell's loop on a thread.
#pragma once

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fake/fakes.h"
#include "platform/tests/ws_client.h"
#include "platform/web/bridge_shell.h"

namespace wendro::platform::testing_bridge {

using testing::WsClient;

inline ShellConfig test_config() {
  ShellConfig c;
  c.product_name = "Wendro";
  c.version = "0.3.4";
  c.identifier = "com.wendro.app";
  for (const char* label : {"settings", "overlay"}) {
    WindowConfig w;
    w.label = label;
    w.url = std::string(label) == "settings" ? "index.html" : "overlay.html";
    w.width = 560;
    w.height = 150;
    w.visible = false;
    c.windows.push_back(w);
  }
  for (const char* key : {"event|listen", "event|unlisten", "event|emit", "window|show",
                          "app|version"})
    c.grants[key] = {"overlay", "settings"};
  return c;
}

// Counts what reaches the application: "set" changes a value, "get" reads it, "raw" answers with
// pre-serialised text, "slow" answers later from a worker thread.
class Handler : public CommandHandler {
 public:
  explicit Handler(Shell& shell) : shell_(shell) {}
  bool dispatch(Invocation inv) override {
    ++calls;
    last_window = inv.window;
    if (inv.command == "set") {
      value = inv.args.value("value", "");
      inv.responder->resolve(nullptr);
    } else if (inv.command == "get") {
      inv.responder->resolve(value);
    } else if (inv.command == "raw") {
      inv.responder->resolve_json_text(R"({"ttsSpeed":1.0,"b":[1,2]})");
    } else if (inv.command == "slow") {
      shell_.spawn([r = inv.responder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        r->reject("slow failed");
      });
    } else {
      return false;
    }
    return true;
  }
  std::atomic<int> calls{0};
  std::string last_window;
  std::string value = "initial";

 private:
  Shell& shell_;
};

class BridgeTest : public ::testing::Test {
 protected:
  explicit BridgeTest(const BridgeLimits& limits = {})
      : shell(test_config(), monitors), handler(shell) {
    shell.set_limits(limits);
    shell.set_command_handler(&handler);
    FakeGlobalShortcuts* sc = &shortcuts;
    control.add_verb("press", [sc](const Json& a) -> Result<Json> {
      Status s = sc->press(a.value("shortcut", ""));
      if (!s) return Error{s.error()};
      return Json(nullptr);
    });
    shell.enable_control(&control);
    shell.set_announcer([this](std::string_view line) { lines.emplace_back(line); });
    EXPECT_TRUE(shell.create_configured_windows().ok());
    EXPECT_TRUE(shell.start(0).ok());
    port = shell.port();
    loop = std::thread([this] { shell.run(); });
  }
  ~BridgeTest() override {
    shell.exit(0);
    loop.join();
    shell.stop();
  }

  bool open(WsClient& c, const std::string& label) {
    return c.connect(port, shell.socket_path(label), shell.origin());
  }
  // Connects a page and reads the greeting that names its window.
  void open_page(WsClient& c, const std::string& label) {
    ASSERT_TRUE(open(c, label));
    auto hello = c.read_json();
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["window"], label);
  }
  std::string page_target(const std::string& label, const std::string& path) {
    return path + "?token=" + shell.window_token(label);
  }

  FakeMonitors monitors;
  BridgeShell shell;
  Handler handler;
  ControlChannel control;
  FakeGlobalShortcuts shortcuts{&shell};
  std::vector<std::string> lines;
  std::uint16_t port = 0;
  std::thread loop;
};

}  // namespace wendro::platform::testing_bridge
