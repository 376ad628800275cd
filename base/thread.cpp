#include "base/thread.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/log.h"

namespace wendro {

std::thread start_thread_or_die(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::exception&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    log::flush();
    std::abort();
  }
}

void spawn_or_die(std::function<void()> body) { start_thread_or_die(std::move(body)).detach(); }

}  // namespace wendro
