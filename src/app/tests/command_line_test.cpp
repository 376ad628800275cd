// The program's command line: --version prints the version the updater compares, --help names
// every option and every environment variable the README documents, one line each, and an
// unknown argument is refused. None of them starts the program.
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/app/app_config.h"
#include "src/tests/store_test_util.h"
#include "src/tests/test_support.h"

namespace wendro {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

ProgramRun run_program(const testing::TempHome& home, const std::string& args) {
  const fs::path out = home.root() / "stdout", err = home.root() / "stderr";
  const std::string command = std::string(WENDRO_BINARY_DIR) + "/src/wendro " + args + " > " +
                              out.string() + " 2> " + err.string() + " < /dev/null";
  int raw = std::system(command.c_str());
  ProgramRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = testing::read_file(out);
  r.err = testing::read_file(err);
  return r;
}

TEST(CommandLine, VersionHelpAndUnknownArguments) {
  testing::TempHome home;
  struct Case {
    const char* args;
    int status;
    std::string out;  // empty: checked below
    std::string err;
  };
  const Case cases[] = {
      {"--version", 0, std::string("wendro ") + app_config::kVersion + "\n", ""},
      {"--help", 0, "", ""},
      {"-h", 0, "", ""},
      {"--versions", 2, "", "wendro: unknown argument --versions\n"},
      {"--platform fake --version", 0, std::string("wendro ") + app_config::kVersion + "\n", ""},
  };
  for (const auto& c : cases) {
    ProgramRun r = run_program(home, c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.args;
    }
    EXPECT_EQ(r.err, c.err) << c.args;
  }
  // Nothing was started: no data or log folder.
  EXPECT_FALSE(fs::exists(home.data_dir()));
  EXPECT_FALSE(fs::exists(home.log_dir()));
}

TEST(CommandLine, HelpNamesEveryOptionAndEveryDocumentedVariableOnce) {
  testing::TempHome home;
  ProgramRun r = run_program(home, "--help");
  ASSERT_EQ(r.status, 0);
  EXPECT_THAT(r.out, ::testing::StartsWith("usage: wendro "));

  // The first word of each help line: the options and the variables.
  std::multiset<std::string> named;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    if (line.starts_with("  ") && words >> first) named.insert(first);
  }
  for (const char* option : {"--platform", "--version", "--help,"})
    EXPECT_GE(named.count(option), 1u) << option;

  // The variables the README names, but the build's cache and the desktop suite's own.
  const std::string readme = testing::read_file(fs::path(WENDRO_SOURCE_DIR) / "README.md");
  static const std::regex kVariable(R"(\b((WENDRO|XDG|PIPER)_[A-Z_]+|DISPLAY)\b)");
  std::set<std::string> documented;
  for (std::sregex_iterator it(readme.begin(), readme.end(), kVariable), end; it != end; ++it)
    documented.insert((*it)[1]);
  documented.erase("WENDRO_CACHE");
  documented.erase("WENDRO_KEEP_DESKTOP");
  ASSERT_GE(documented.size(), 20u);
  for (const auto& v : documented) EXPECT_EQ(named.count(v), 1u) << v << " in\n" << r.out;
}

}  // namespace
}  // namespace wendro
