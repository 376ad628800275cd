// The idle unload of a loaded model, written once for the transcriber, the language model and
// the speech output: the time of the last use, the mark of the pending unload thread, the uses in
// progress, and the detached thread that empties the manager's slots once the model has gone
// unused for `idleUnloadSecs` seconds. Also the two moves every manager makes on a slot: put a
// value in, take the old one out, freeing it only after the slot's lock is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "base/result.h"

namespace wendro {

class IdleUnloader {
 public:
  // `load_mutex` is the lock the manager's loads hold from their check to their last store. The
  // unload holds it from its in-use check to its last store, so it never lands inside a load, nor
  // between a use's load and that use.
  explicit IdleUnloader(std::mutex& load_mutex) : load_mutex_(load_mutex) {}
  IdleUnloader(const IdleUnloader&) = delete;
  IdleUnloader& operator=(const IdleUnloader&) = delete;

  // One use of the model from before its load to its end. While one is held the unload waits a
  // further idle spell instead of taking the model away.
  class Use {
   public:
    explicit Use(IdleUnloader& u) : users_(u.users_) { ++users_; }
    ~Use() { --users_; }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    std::atomic<int>& users_;
  };

  // Records a use now, without scheduling anything.
  void touch();

  // With `idle_secs` 0 does nothing (the model stays until it is replaced). Otherwise records a
  // use now and, unless an unload thread was started less than `idle_secs` + 5 seconds ago,
  // starts one. That thread sleeps `idle_secs` at a time until `idle_secs` have passed since the
  // last use with no use in progress, then calls `unload` with the idle seconds it measured,
  // holding the load lock, and clears the mark. `owner` is the manager's shared state, which
  // holds this unloader and what `unload` empties: the thread keeps it alive until it ends.
  // When the thread cannot be started the error says why and the mark is cleared, so the next use
  // tries again.
  Status schedule(std::uint64_t idle_secs, std::shared_ptr<const void> owner,
                std::function<void(std::uint64_t idle)> unload);

  std::uint64_t last_used_secs() const { return last_used_secs_.load(std::memory_order_relaxed); }
  // UNIX seconds at which the pending unload thread was started; 0 when none is pending.
  std::uint64_t unload_scheduled_at() const {
    return unload_scheduled_at_.load(std::memory_order_relaxed);
  }

 private:
  void wait_and_unload(std::uint64_t idle_secs, const std::function<void(std::uint64_t)>& unload);

  std::mutex& load_mutex_;
  // UNIX seconds, read and written without a lock.
  std::atomic<std::uint64_t> last_used_secs_{0};
  std::atomic<std::uint64_t> unload_scheduled_at_{0};
  // The last use on the steady clock, in milliseconds: what the unload measures the idle time by.
  std::atomic<std::int64_t> last_used_ms_{0};
  std::atomic<int> users_{0};
};

// Puts `value` into `slot` under `mutex` and hands back what the slot held, for the caller to free
// once no lock is held: freeing a model takes a while, and nobody should wait on a lock for it.
template <class Slot, class Value>
[[nodiscard]] Slot swap_into(std::mutex& mutex, Slot& slot, Value&& value) {
  Slot old(std::forward<Value>(value));
  std::lock_guard lock(mutex);
  std::swap(old, slot);
  return old;
}

// Empties `slot` under `mutex` and hands back what it held, as above.
template <class Slot>
[[nodiscard]] Slot take_out(std::mutex& mutex, Slot& slot) {
  return swap_into(mutex, slot, Slot{});
}

}  // namespace wendro
