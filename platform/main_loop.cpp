/*
 * Runs jobs on one main thread and on worker threads started on demand. MainLoop's queue is
 * drained by its own wait or by a driver's loop through run_queued(); jobs run with the mutex
 * released, so they may post more work or ask for exit. Once an exit code is set, both ways stop
 * before the next job and leave the rest queued.
 */
#include "platform/main_loop.h"

#include "base/log.h"

namespace wendro::platform {

MainLoop::MainLoop() : main_id_(std::this_thread::get_id()) {}

void MainLoop::set_driver(Driver driver) { driver_ = std::move(driver); }

void MainLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  wake_.notify_one();
  // Called after the lock is released, since the driver may turn to run_queued(), which takes the
  // same mutex.
  if (driver_.wake) driver_.wake();
}

namespace {
void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    // One failing job must not take the event loop down with it.
    log::error("wendro_platform::shell", "Main-thread job failed: {}", e.what());
  }
}
}  // namespace

void MainLoop::run_queued() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (exit_code_) break;
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded(fn);
  }
  if (driver_.quit) driver_.quit();
}

int MainLoop::run(const std::function<void()>& first) {
  main_id_ = std::this_thread::get_id();
  running_ = true;
  if (first) first();
  if (driver_.run) {
    if (driver_.wake) driver_.wake();  // work queued before the loop began
    driver_.run();
    std::lock_guard lock(mutex_);
    running_ = false;
    return exit_code_.value_or(0);
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
      if (exit_code_) {
        running_ = false;
        return *exit_code_;
      }
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded(fn);
  }
}

void MainLoop::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code asked for wins; later calls only wake the loop again.
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_all();
  if (driver_.wake) driver_.wake();
}

// Unlike run(), this ignores an exit code and lets a job's exception reach the caller.
std::size_t MainLoop::run_pending() {
  main_id_ = std::this_thread::get_id();
  std::size_t n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return n;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    ++n;
  }
}

TaskPool::TaskPool(std::size_t max_threads) : state_(std::make_shared<State>()) {
  // With a cap of 0 no worker would ever start.
  state_->max_threads = max_threads ? max_threads : 1;
}

TaskPool::~TaskPool() {
  const bool idle = wait_idle(std::chrono::seconds(2));
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    workers.swap(workers_);
  }
  state_->wake.notify_all();
  // Joining a worker whose job still runs could block for as long as that job takes.
  for (auto& w : workers) idle ? w.join() : w.detach();
}

void TaskPool::spawn(std::function<void()> fn) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(fn));
  // A notified worker counts as idle until it wakes, so idle workers are weighed against the whole
  // queue: with 1 idle and 2 jobs queued, a new thread starts.
  if (state_->idle_workers < state_->queue.size() && state_->threads < state_->max_threads) {
    ++state_->threads;
    workers_.emplace_back(worker, state_);
  } else {
    state_->wake.notify_one();
  }
}

bool TaskPool::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->idle.wait_for(lock, timeout,
                               [&] { return state_->queue.empty() && state_->busy == 0; });
}

void TaskPool::worker(std::shared_ptr<State> s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    ++s->idle_workers;
    s->wake.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
    --s->idle_workers;
    // Tested on the queue, not on `stopping`, so jobs still queued are run before the worker ends.
    if (s->queue.empty()) {  // stopping
      --s->threads;
      return;
    }
    auto fn = std::move(s->queue.front());
    s->queue.pop_front();
    // Raised before unlocking, or wait_idle() could see an empty queue and miss this job.
    ++s->busy;
    lock.unlock();
    try {
      fn();
    } catch (const std::exception& e) {
      log::error("wendro_platform::shell", "Background job failed: {}", e.what());
    }
    fn = nullptr;  // release what the job captured before reporting idle
    lock.lock();
    --s->busy;
    if (s->queue.empty() && s->busy == 0) s->idle.notify_all();
  }
}

}  // namespace wendro::platform
