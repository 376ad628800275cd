// The main thread's work queue and the worker pool of the asynchronous runtime, shared by the shell
// backends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace wendro::platform {

class MainLoop {
 public:
  // Another event loop that runs this queue in place of run()'s own wait (GTK's main loop on a
  // desktop). `wake` may be called from any thread once work is queued or exit() is asked and
  // must make that loop call run_queued() on the main thread soon; `run` runs that loop on the
  // calling thread; `quit` (called on the main thread) makes `run` return.
  struct Driver {
    std::function<void()> wake;
    std::function<void()> run;
    std::function<void()> quit;
  };

  MainLoop();
  // Set before run().
  void set_driver(Driver driver);
  // For the driver: runs what is queued, stopping early (and quitting the driver) once exit()
  // was asked.
  void run_queued();
  void post(std::function<void()> fn);
  // Runs queued work on the calling thread, which becomes the main thread, until exit(); `first`
  // runs before anything queued. Returns the exit code.
  int run(const std::function<void()>& first = {});
  void exit(int code);
  bool is_main_thread() const { return std::this_thread::get_id() == main_id_.load(); }
  bool running() const { return running_.load(); }
  // Runs what is queued at the moment of the call, and what that work queues in turn, on the
  // calling thread; for tests that drive the loop by hand. Returns the number of items run.
  std::size_t run_pending();

 private:
  std::atomic<std::thread::id> main_id_;
  std::atomic<bool> running_{false};
  std::mutex mutex_;  // guards queue_ and exit_code_
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  Driver driver_;  // set once before run(); empty: run() waits on its own
};

// Runs jobs on worker threads, starting a new one when every worker is busy (up to a cap, beyond
// which jobs wait), so long jobs such as a recording never hold up a short one.
class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads = 32);
  // Waits a little for running jobs; a job that does not end is left to finish on its own. When
  // none runs, the workers are joined, so none is still ending (and freeing what the libraries it
  // called keep per thread) after the pool is gone.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> fn);
  // Waits until no job is queued or running; false when `timeout` passed first.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  // Shared with the workers, so a worker left running after the pool is gone stays valid.
  struct State {
    std::size_t max_threads = 1;
    std::mutex mutex;  // guards everything below
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle_workers = 0;
    std::size_t busy = 0;
    bool stopping = false;
  };
  static void worker(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::vector<std::thread> workers_;  // guarded by state_->mutex
};

}  // namespace wendro::platform
