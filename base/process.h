// What a program that lives long on a desktop must survive: started with its standard descriptors
// closed, a reader that goes away (`wendro | head -1`, a closed log viewer), and the signals a
// desktop, a service manager or a terminal sends to end it.
#pragma once

#include <functional>
#include <string>

namespace wendro::process {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed. Called before anything is
// opened: otherwise the first file the program opens becomes its standard output (and receives
// every console line) or its standard error (and any stray message corrupts it).
void ensure_standard_descriptors();

// A write to a pipe or socket whose reader is gone fails with EPIPE instead of ending the process
// with SIGPIPE. Programs this one starts get the default action back.
void ignore_broken_pipes();

// From now on SIGTERM, SIGINT and SIGHUP are taken by a thread of their own instead of ending the
// process at once: the first one calls the function given to on_quit_signal() on that thread (or,
// when it came before the function was given, in on_quit_signal()), so the program can end as a
// quit does. A second one, while that quit runs, ends
// the process as the signal would.
void watch_quit_signals();
void on_quit_signal(std::function<void(int sig)> quit);

// "SIGTERM", "SIGINT", "SIGHUP"; "signal <n>" for any other.
std::string signal_name(int sig);

}  // namespace wendro::process
