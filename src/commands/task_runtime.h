// Blocking work of the asynchronous commands (model calls): each call runs on a thread of its own
// while the runtime worker that took the command waits for it, so that an exception escaping the
// work becomes the command's error text instead of ending the worker.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"

namespace wendro {

// Fills the "{}" of a "... task failed: {}" text with the failure's description.
std::string task_failed_text(std::string_view failed_text, std::string_view description);

// Runs `work` on a thread of its own and waits for it. A worker that ends without a result (an
// exception escaped it) gives `failed_text` filled with the failure's description.
template <typename T>
Result<T> run_blocking(std::function<Result<T>()> work, std::string_view failed_text) {
  std::packaged_task<Result<T>()> task(std::move(work));
  auto future = task.get_future();
  try {
    std::thread(std::move(task)).detach();
    return future.get();
  } catch (const std::exception& e) {
    return err(task_failed_text(failed_text, e.what()));
  } catch (...) {
    return err(task_failed_text(failed_text, "the worker ended abnormally"));
  }
}

}  // namespace wendro
