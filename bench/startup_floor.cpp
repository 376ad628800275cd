// The start-up benchmark's floor: prints one line and waits to be ended. Run with the program's
// shared libraries preloaded, it costs what loading them costs and nothing of ours.
#include <unistd.h>

#include <cstdio>

int main() {
  std::puts("ready");
  std::fflush(stdout);
  for (;;) ::pause();
}
