// Starting threads where there is no way on without them: a thread that cannot be started ends the
// process, with a line on standard error and the log flushed first.
#pragma once

#include <functional>
#include <thread>

namespace wendro {

// Starts `body` on a new thread and hands the thread back.
std::thread start_thread_or_die(std::function<void()> body);

// Starts `body` on a new thread that runs on its own.
void spawn_or_die(std::function<void()> body);

}  // namespace wendro
