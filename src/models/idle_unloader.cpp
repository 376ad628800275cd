#include "src/models/idle_unloader.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "src/store/settings.h"

namespace wendro {
namespace {

// Whole UNIX seconds; 0 when the clock reads before 1970.
std::uint64_t now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void IdleUnloader::touch() {
  last_used_secs_.store(now_secs(), std::memory_order_relaxed);
  last_used_ms_.store(steady_ms(), std::memory_order_relaxed);
}

Status IdleUnloader::schedule(std::uint64_t idle_secs, std::shared_ptr<const void> owner,
                            std::function<void(std::uint64_t)> unload) {
  if (idle_secs == 0) return {};
  const std::uint64_t now = now_secs();
  last_used_secs_.store(now, std::memory_order_relaxed);
  last_used_ms_.store(steady_ms(), std::memory_order_relaxed);
  std::uint64_t scheduled = unload_scheduled_at_.load(std::memory_order_relaxed);
  // A pending thread sees the new last use and sleeps on.
  if (elapsed_secs(now, scheduled) < saturating_add(idle_secs, 5)) return {};
  // Two uses that both find no thread pending must not both start one.
  if (!unload_scheduled_at_.compare_exchange_strong(scheduled, now, std::memory_order_relaxed))
    return {};
  try {
    std::thread([this, idle_secs, owner = std::move(owner), unload = std::move(unload)] {
      wait_and_unload(idle_secs, unload);
    }).detach();
  } catch (const std::system_error& e) {
    unload_scheduled_at_.store(0, std::memory_order_relaxed);
    return err(e.what());
  }
  return {};
}

void IdleUnloader::wait_and_unload(std::uint64_t idle_secs,
                                   const std::function<void(std::uint64_t)>& unload) {
  // A sleep of more than ~68 years is no different from one of 68 years; chrono would overflow.
  const auto step = std::chrono::seconds(std::min<std::uint64_t>(idle_secs, 1ull << 31));
  for (;;) {
    std::this_thread::sleep_for(step);
    // Measured to the millisecond: in whole seconds a use a moment before a second's end already
    // looked a second old, and a stream fed every 100 ms could lose its model between two chunks.
    const std::int64_t unused_ms = steady_ms() - last_used_ms_.load(std::memory_order_relaxed);
    if (unused_ms < 0 || static_cast<std::uint64_t>(unused_ms) / 1000 < idle_secs) continue;
    const std::uint64_t idle =
        elapsed_secs(now_secs(), last_used_secs_.load(std::memory_order_relaxed));
    std::lock_guard load(load_mutex_);
    if (users_.load() > 0) continue;  // a use is on its way to the model
    unload(idle);
    break;
  }
  unload_scheduled_at_.store(0, std::memory_order_relaxed);
}

}  // namespace wendro
