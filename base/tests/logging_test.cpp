#include "base/log.h"

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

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
