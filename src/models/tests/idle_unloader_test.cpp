#include "src/models/idle_unloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace wendro {
namespace {

using namespace std::chrono_literals;

// A manager's state in miniature: the load lock, the unloader and what the unloads saw.
struct Owner {
  std::mutex load_mutex;
  IdleUnloader idle{load_mutex};
  std::atomic<int> unloads{0};
  std::atomic<bool> use_ended{false};
  std::atomic<bool> unloaded_during_use{false};
};

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void schedule(const std::shared_ptr<Owner>& o, std::uint64_t idle_secs) {
  Owner* s = o.get();
  ASSERT_TRUE(s->idle.schedule(idle_secs, o, [s](std::uint64_t) {
    if (!s->use_ended) s->unloaded_during_use = true;
    ++s->unloads;
  }));
}

// Uses that end together, each finding no thread pending, start one thread between them.
TEST(IdleUnloader, UsesEndingTogetherStartOneThread) {
  auto owner = std::make_shared<Owner>();
  owner->use_ended = true;
  std::atomic<bool> go{false};
  std::vector<std::thread> uses;
  for (int i = 0; i < 8; ++i)
    uses.emplace_back([&] {
      while (!go) std::this_thread::yield();
      schedule(owner, 1);
    });
  go = true;
  for (auto& t : uses) t.join();
  EXPECT_NE(owner->idle.unload_scheduled_at(), 0u);
  ASSERT_TRUE(eventually([&] { return owner->idle.unload_scheduled_at() == 0; }, 60s));
  EXPECT_EQ(owner->unloads.load(), 1);
}

// A use in progress keeps the model however long ago the last use was recorded; the unload comes
// once the use has ended.
TEST(IdleUnloader, WaitsForTheUseInProgress) {
  auto owner = std::make_shared<Owner>();
  {
    IdleUnloader::Use use(owner->idle);
    schedule(owner, 1);
    const std::uint64_t last = owner->idle.last_used_secs();
    // Three whole seconds without a recorded use: the thread has found the model idle at least
    // once on a machine that gives it time.
    ASSERT_TRUE(eventually(
        [&] { return static_cast<std::uint64_t>(std::time(nullptr)) >= last + 3; }, 60s));
    EXPECT_EQ(owner->unloads.load(), 0);
    owner->use_ended = true;
  }
  ASSERT_TRUE(eventually([&] { return owner->idle.unload_scheduled_at() == 0; }, 60s));
  EXPECT_EQ(owner->unloads.load(), 1);
  EXPECT_FALSE(owner->unloaded_during_use.load());
}

}  // namespace
}  // namespace wendro
