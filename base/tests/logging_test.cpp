#include "base/log.h"

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace wendro;

namespace {
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

TEST(Logging, LineFormatIsUtcWithTargetAndUpperCaseLevel) {
  // 2024-03-05 23:59:07 UTC
  auto when = std::chrono::system_clock::from_time_t(1709683147);
  EXPECT_EQ(log::format_line(log::Level::Info, "wendro_lib::settings", "Settings loaded", when),
            "[2024-03-05][23:59:07][wendro_lib::settings][INFO] Settings loaded");
  EXPECT_EQ(log::format_line(log::Level::Warn, "wendro_lib", "x", when),
            "[2024-03-05][23:59:07][wendro_lib][WARN] x");
  EXPECT_EQ(log::format_line(log::Level::Error, "t", "", when), "[2024-03-05][23:59:07][t][ERROR] ");
}

TEST(Logging, ThresholdInfoAndFileBegunAnewPast40000Bytes) {
  fs::path dir = fs::temp_directory_path() / ("wendro-log-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  log::init(dir);
  log::debug("wendro_lib", "hidden");
  log::info("wendro_lib::models", "visible {}", 1);
  log::flush();
  std::string first = read_all(log::file_path());
  EXPECT_EQ(first.find("hidden"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      first, std::regex(R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[wendro_lib::models\]\[INFO\] visible 1\n$)")));

  std::string filler(200, 'x');
  for (int i = 0; i < 400; ++i) log::info("wendro_lib", "{} {}", i, filler);
  log::flush();
  auto size = fs::file_size(log::file_path());
  EXPECT_LE(size, log::kMaxFileBytes);
  std::string text = read_all(log::file_path());
  EXPECT_EQ(text.find("visible 1"), std::string::npos);  // the first file was dropped
  EXPECT_NE(text.find("399 "), std::string::npos);        // the newest line is kept
  // One file is kept: nothing else in the folder.
  int files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1);
  fs::remove_all(dir);
}

// wendro.log was written in 4 KB blocks, so the lines before a crash or SIGTERM were lost.
TEST(Logging, EveryLineIsInTheFileAtOnceAndAFatalSignalIsTheLastLine) {
  fs::path dir = fs::temp_directory_path() / ("wendro-log-signal-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    log::init(dir);
    log::info("wendro_lib", "the line before the end");
    ::raise(SIGTERM);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "ended as SIGTERM ends it";
  std::string text = read_all(dir / "wendro.log");
  EXPECT_NE(text.find("[wendro_lib][INFO] the line before the end\n"), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\n\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[wendro_lib\]\[ERROR\] Stopped by signal 15\n$)")))
      << text;
  fs::remove_all(dir);
}

// A pipe on standard output that nobody reads fills at about 64 KiB; no thread that logs may stop
// there, the main loop least of all. A full standard output drops lines (the file keeps them and
// says so once), and the count is told when the reader catches up.
TEST(Logging, AStandardOutputNobodyReadsNeverStopsTheCaller) {
  fs::path dir = fs::temp_directory_path() / ("wendro-log-pipe-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    if (::dup2(out[1], STDOUT_FILENO) < 0) ::_exit(10);
    log::init(dir);
    const std::string filler(1000, 'x');
    const std::string notice = "Standard output is not being read";
    int lines = 0;
    // A bounded wait: standard output holds the pipe's 64 KiB plus the log's 1 MiB queue.
    while (read_all(dir / "wendro.log").find(notice) == std::string::npos) {
      if (++lines > 5000) ::_exit(11);
      log::info("wendro_lib", "line {} {}", lines, filler);
    }
    for (int i = 1; i <= 5; ++i) log::info("wendro_lib", "after the notice {}", i);
    const std::string text = read_all(dir / "wendro.log");
    if (text.find(notice) != text.rfind(notice)) ::_exit(12);
    if (text.find("after the notice 5\n") == std::string::npos) ::_exit(13);
    ::_exit(0);
  }
  ::close(out[1]);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 1200 && done == 0; ++i) {  // a minute, for a slow sanitized run
    done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ::close(out[0]);
    FAIL() << "logging blocked on the unread standard output";
  }
  ::close(out[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "11: no notice after 5000 lines; 12: the notice came twice; "
                                       "13: the file lost a line";
  fs::remove_all(dir);
}

// When the reader catches up, the file tells how many lines standard output lost, and the lines
// after that reach it again, in order.
TEST(Logging, TheLinesStandardOutputLostAreCountedOnceItIsReadAgain) {
  fs::path dir = fs::temp_directory_path() / ("wendro-log-resume-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    if (::dup2(out[1], STDOUT_FILENO) < 0) ::_exit(10);
    ::close(out[1]);
    log::init(dir);
    const std::string filler(1000, 'x');
    int lines = 0;
    while (read_all(dir / "wendro.log").find("Standard output is not being read") ==
           std::string::npos) {
      if (++lines > 5000) ::_exit(11);
      log::info("wendro_lib", "line {} {}", lines, filler);
    }
    // As long as the line that was dropped first, or longer: none fits in what is left.
    for (int i = 1; i <= 5; ++i) log::info("wendro_lib", "lost {} {}{}", i, filler, filler);
    // The parent starts reading once it sees this.
    std::ofstream(dir / "full").put('1');
    for (int i = 0; i < 1200; ++i) {
      if (read_all(dir / "wendro.log")
              .find("Standard output is read again; 6 log lines were dropped there") !=
          std::string::npos)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    log::info("wendro_lib", "the last line");
    log::flush();
    ::_exit(0);
  }
  ::close(out[1]);
  for (int i = 0; i < 1200 && !fs::exists(dir / "full"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "11: no notice after 5000 lines";
  EXPECT_NE(read_all(dir / "wendro.log")
                .find("[wendro_lib::log][WARN] Standard output is read again; 6 log lines were "
                      "dropped there"),
            std::string::npos);
  EXPECT_EQ(got.find("lost "), std::string::npos);
  EXPECT_NE(got.find("[wendro_lib][INFO] line 1 x"), std::string::npos);
  EXPECT_TRUE(got.ends_with("[wendro_lib][INFO] the last line\n"))
      << got.substr(got.size() > 200 ? got.size() - 200 : 0);
  fs::remove_all(dir);
}
