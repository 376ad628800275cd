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

// CPUs this process may use: its affinity mask, lowered by a cgroup CPU quota (a container
// limited to 2 CPUs of 64 must not start 8 spinning threads); 0 when unknown.
unsigned available_parallelism();

// Threads of a model computation (Whisper's and the language model's ggml workers): the available
// parallelism at most 8 (4 when unknown). WENDRO_MAX_THREADS, when it holds a positive number,
// lowers the cap further: ggml's workers spin while they wait for each other, so on a crowded
// machine (a test run, a small container) fewer threads finish sooner.
int model_thread_count();

}  // namespace wendro
