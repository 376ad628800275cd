// The real program started as users start it: with its output piped into `head -1`, with its
// standard output and error closed, twice on one data folder, with another user's program on its
// port or beside it, and ended by the signals a desktop, a service manager or a terminal sends.
#include <fcntl.h>
#include <link.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "platform/platform.h"
#include "platform/tests/ws_client.h"
#include "src/app/logging.h"
#include "src/store/snippets.h"
#include "src/store/store_io.h"
#include "src/tests/headless_program.h"
#include "src/tests/store_test_util.h"
#include "src/tests/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using wendro::testing::HeadlessProgram;
using wendro::testing::read_file;
using wendro::testing::TempHome;
using wendro::testing::WsClient;

// Connects as the page of `label` and reads its greeting.
std::unique_ptr<WsClient> page(const HeadlessProgram& p, const std::string& label) {
  auto c = std::make_unique<WsClient>();
  if (!c->connect(p.port(), p.socket_path(label), p.origin())) return nullptr;
  if (!c->read_json()) return nullptr;
  return c;
}

std::string log_of(const TempHome& home) {
  std::ifstream in(home.log_dir() / "wendro.log", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until the log holds `needle` (the program writes each line to it at once); false after a
// generous bound against a hang.
bool log_reaches(const TempHome& home, std::string_view needle) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (log_of(home).find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The program as a child with the descriptors `actions` gives it; its exit status once it ends.
class Child {
 public:
  // `extra_env` comes before the environment of the test, so its names win.
  Child(posix_spawn_file_actions_t* actions, std::vector<std::string> extra_env) {
    std::vector<std::string> env;
    for (auto& e : extra_env) env.push_back(std::move(e));
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = std::string(WENDRO_BINARY_DIR) + "/src/wendro", a1 = "--platform",
                a2 = "fake";
    char* argv[] = {exe.data(), a1.data(), a2.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status, -1 for a signal; -2 when it still ran after a generous bound (then killed).
  int wait() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -2;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// `wendro | head -1`: once the reader had gone, the next line the log wrote to standard output
// raised SIGPIPE and the program ended (status 141) in the middle of whatever it did. It runs on,
// answers, and the log file gets every line.
TEST(Process, AReaderThatGoesAwayLeavesTheProgramRunning) {
  TempHome home;
  fs::create_directories(home.data_dir() / "history.json");  // every read of it logs a line
  HeadlessProgram p;
  ASSERT_TRUE(p.start({}, std::chrono::seconds(20), /*drain=*/false));
  p.close_output();
  auto settings = page(p, "settings");
  ASSERT_TRUE(settings);
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(settings->call("get_history")["result"], Json::array()) << "call " << i;
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.stop(), 0);

  const std::string log = log_of(home);
  std::size_t reads = 0;
  for (std::size_t at = 0; (at = log.find("Could not read ", at)) != std::string::npos; ++at) ++reads;
  EXPECT_GE(reads, 50u);
  EXPECT_THAT(log, HasSubstr("Standard output was closed by its reader"));
}

// Started with `>&- 2>&-`, the log file opened as descriptor 1 (each line written twice into it,
// with the pages' addresses and their tokens) and descriptor 2 was an internal one. Now both are
// /dev/null, each log line is in the file once, and no token is.
TEST(Process, StartedWithStandardOutputAndErrorClosedTheLogTakesNeithersPlace) {
  TempHome home;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  Child child(&actions, {"WENDRO_PORT=0"});
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(log_reaches(home, "Overlay sized to")) << log_of(home);

  for (int fd : {1, 2}) {
    std::error_code ec;
    auto target = fs::read_symlink(fmt::format("/proc/{}/fd/{}", child.pid(), fd), ec);
    EXPECT_EQ(target, "/dev/null") << "descriptor " << fd;
  }
  ::kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.wait(), 0);

  const std::string log = log_of(home);
  std::istringstream lines(log);
  std::map<std::string, int> seen;
  for (std::string line; std::getline(lines, line);) ++seen[line];
  for (const auto& [line, n] : seen) EXPECT_EQ(n, 1) << line;
  EXPECT_THAT(log, HasSubstr("Serving the pages on"));
  EXPECT_EQ(log.find("token="), std::string::npos) << log;
}

// The log holds every transcript and was readable by every user of the machine, as was the data
// folder. Both folders are the owner's alone, tightened where they were open, and the log holds
// none of the tokens the program announced.
TEST(Process, TheDataAndLogFoldersAreTheOwnersAloneAndTheLogHoldsNoToken) {
  TempHome home;
  const fs::path state = home.log_dir().parent_path();
  for (const fs::path& dir : {home.data_dir(), home.log_dir()}) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
  }
  fs::permissions(state, fs::perms(0755));
  HeadlessProgram p;
  ASSERT_TRUE(p.start());
  for (const fs::path& dir : {home.data_dir(), state, home.log_dir()})
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms(0700)) << dir;
  EXPECT_EQ(p.stop(), 0);

  std::set<std::string> tokens;
  for (const auto& line : p.lines()) {
    static const std::regex token("token=([0-9a-f]+)");
    std::smatch m;
    if (std::regex_search(line, m, token)) tokens.insert(m[1]);
  }
  EXPECT_GE(tokens.size(), 3u);  // settings, overlay, control
  const std::string log = log_of(home);
  for (const auto& t : tokens) EXPECT_EQ(log.find(t), std::string::npos) << t;
}

// Without HOME the data folder comes from the user database, but the log went to
// ./.local/state/... below whatever folder the program was started in. The log follows the
// data's rule.
TEST(Process, WithoutHomeTheLogFollowsTheDataFolder) {
  TempHome home;
  home.set("XDG_STATE_HOME", std::nullopt);
  home.set("XDG_DATA_HOME", std::nullopt);
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
    auto user_home = wendro::store::home_dir();
    ASSERT_TRUE(user_home.ok());
    EXPECT_TRUE(user_home->is_absolute());
    EXPECT_EQ(wendro::store::app_data_dir(), *user_home / ".local" / "share" / "com.wendro.app");
    EXPECT_EQ(wendro::log::log_dir(), *user_home / ".local" / "state" / "com.wendro.app" / "logs");
  }
  // A relative XDG_STATE_HOME is no folder of the standard's: ignored, as XDG_DATA_HOME is.
  home.set("HOME", home.root());
  home.set("XDG_STATE_HOME", fs::path("relative/state"));
  EXPECT_EQ(wendro::log::log_dir(), home.root() / ".local" / "state" / "com.wendro.app" / "logs");
}

// SIGTERM (a logout, `systemctl --user stop`, `kill`), SIGINT and SIGHUP ended the program at
// once by the signal, the last two without a log line. Each ends it as a quit does: status 0, and
// the log names the signal.
TEST(Process, QuitSignalsEndTheProgramAsAQuitDoes) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempHome home;
    HeadlessProgram p;
    ASSERT_TRUE(p.start());
    EXPECT_EQ(p.stop(sig), 0);
    EXPECT_THAT(log_of(home), HasSubstr("[wendro_lib][INFO] Received " +
                                        wendro::process::signal_name(sig) + ": quitting"));
  }
}

// Started twice on one home, two programs each acknowledged snippets the other then lost (29-36 of
// 100), and adds failed with "No such file or directory". The second start is refused in words
// naming the folder and the running program; the one that runs loses nothing of two writers.
TEST(Process, ASecondProgramOnOneDataFolderIsRefusedAndTwoWritersLoseNothing) {
  TempHome home;
  HeadlessProgram first;
  ASSERT_TRUE(first.start());

  int err_pipe[2];
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  Child second(&actions, {"WENDRO_PORT=0"});
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_pipe[1]);
  ASSERT_GT(second.pid(), 0);
  EXPECT_EQ(second.wait(), 101);
  const std::string said = read_all(err_pipe[0]);
  ::close(err_pipe[0]);
  EXPECT_THAT(said, HasSubstr("Wendro is already running with the data folder " +
                              home.data_dir().string() + " (process " +
                              std::to_string(first.pid()) + ")"));

  std::vector<std::thread> writers;
  std::atomic<int> acknowledged{0};
  // Two pages at once (one connection per window).
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      auto settings = page(first, w == 0 ? "settings" : "overlay");
      ASSERT_TRUE(settings);
      for (int i = 0; i < 100; ++i) {
        auto answer = settings->call(
            "add_snippet",
            {{"trigger", fmt::format("w{}n{}", w, i)}, {"title", "t"}, {"body", "b"}});
        if (answer.contains("result")) ++acknowledged;
        else ADD_FAILURE() << answer.dump();
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(acknowledged.load(), 200);
  EXPECT_EQ(wendro::snippets::load().size(), 200u);
  EXPECT_EQ(first.stop(), 0);
}

// A second desktop user could not start: the port was one for the machine, and their start ended
// with "Address already in use". With this user's port taken, the program serves on another
// and remembers it, so the pages find their storage there at the next start; a port the user
// named that is taken is refused in words.
TEST(Process, APortTakenByAnotherUsersProgramLeavesThisUsersStartWorking) {
  TempHome home;
  const std::uint16_t own = wendro::platform::user_port(::getuid());
  int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(own);
  // Another run may hold it already; taken either way.
  if (::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) ::listen(taken, 1);

  std::uint16_t served = 0;
  {
    HeadlessProgram p;
    ASSERT_TRUE(p.start({"WENDRO_PORT="}));
    served = p.port();
    EXPECT_NE(served, own);
    EXPECT_EQ(p.stop(), 0);
  }
  EXPECT_EQ(read_file(home.data_dir() / ".port"), std::to_string(served) + "\n");
  {
    HeadlessProgram p;
    ASSERT_TRUE(p.start({"WENDRO_PORT="}));
    EXPECT_EQ(p.port(), served);
    EXPECT_EQ(p.stop(), 0);
  }

  int err_pipe[2];
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  Child named(&actions, {"WENDRO_PORT=" + std::to_string(own)});
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_pipe[1]);
  EXPECT_EQ(named.wait(), 101);
  const std::string said = read_all(err_pipe[0]);
  ::close(err_pipe[0]);
  EXPECT_THAT(said, HasSubstr(fmt::format(
                        "Wendro cannot show its windows: it serves them to itself on 127.0.0.1:{}",
                        own)));
  EXPECT_THAT(said, HasSubstr("start Wendro with WENDRO_PORT set to a free port number"));
  ::close(taken);
}

// The folder the runtime library this test process loaded comes from (the program's RUNPATH
// names the same one); empty when none is loaded.
fs::path runtime_library_dir() {
  fs::path found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        fs::path path = info->dlpi_name ? info->dlpi_name : "";
        if (path.filename().string().rfind("libonnxruntime.so", 0) != 0) return 0;
        *static_cast<fs::path*>(out) = fs::canonical(path).parent_path();
        return 1;
      },
      &found);
  return found;
}

// The port of a window's announced URL, "http://127.0.0.1:<port>/...".
std::uint16_t port_of(const std::string& url) {
  const auto colon = url.find(':', 5);
  return colon == std::string::npos ? 0
                                    : static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

// Two users of one machine: the second user's start ended at once with "Failed to listen on
// 127.0.0.1:47816: Address already in use (bind)" while the first user's program ran.
TEST(Process, TwoUsersOnOneMachineBothStartAndEachServesItsOwnPages) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "starting a program as a second user needs root (to change to its uid)";
  constexpr uid_t kOther = 65534;

  TempHome home;
  // The other user's home, XDG folders and runtime library: its own, as a second login's are.
  char other_template[] = "/tmp/wendro-other-user-XXXXXX";
  ASSERT_NE(::mkdtemp(other_template), nullptr);
  struct Removed {
    fs::path dir;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } other{other_template};
  const fs::path other_home = other.dir / "home", libs = other.dir / "lib";
  fs::create_directories(other_home);
  fs::create_directories(libs);
  // The program's RUNPATH lies in root's home, which no other user may enter.
  const fs::path runtime = runtime_library_dir();
  ASSERT_FALSE(runtime.empty()) << "the test process loaded no libonnxruntime";
  for (const auto& entry : fs::directory_iterator(runtime))
    if (entry.path().filename().string().rfind("libonnxruntime.so", 0) == 0)
      fs::copy_file(entry.path(), libs / entry.path().filename());  // symlinks followed
  for (const auto& entry : fs::recursive_directory_iterator(other.dir))
    ASSERT_EQ(::lchown(entry.path().c_str(), kOther, kOther), 0) << entry.path();
  ASSERT_EQ(::chown(other.dir.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::access((std::string(WENDRO_BINARY_DIR) + "/src/wendro").c_str(), R_OK | X_OK), 0);

  HeadlessProgram mine;
  ASSERT_TRUE(mine.start({"WENDRO_PORT="}));
  HeadlessProgram theirs;
  // Through env: the extra entries of start() lose to this process's HOME and XDG folders.
  theirs.run_under({"setpriv", "--reuid=" + std::to_string(kOther),
                    "--regid=" + std::to_string(kOther), "--clear-groups", "env",
                    "HOME=" + other_home.string(),
                    "XDG_DATA_HOME=" + (other_home / ".local" / "share").string(),
                    "XDG_STATE_HOME=" + (other_home / ".local" / "state").string(),
                    "XDG_CONFIG_HOME=" + (other_home / ".config").string(),
                    "LD_LIBRARY_PATH=" + libs.string()});
  ASSERT_TRUE(theirs.start({"WENDRO_PORT="})) << ::testing::PrintToString(theirs.lines());

  const std::uint16_t my_port = port_of(mine.window_url("settings"));
  const std::uint16_t their_port = port_of(theirs.window_url("settings"));
  ASSERT_NE(my_port, 0);
  ASSERT_NE(their_port, 0);
  EXPECT_NE(my_port, their_port);
  EXPECT_EQ(my_port, mine.port());
  EXPECT_EQ(their_port, theirs.port());

  // Each answers its own page, and the other user's program ran as that user, in its home.
  for (HeadlessProgram* p : {&mine, &theirs}) {
    auto settings = page(*p, "settings");
    ASSERT_TRUE(settings) << p->window_url("settings");
    EXPECT_TRUE(settings->call("get_settings").contains("result"));
  }
  const fs::path their_data = other_home / ".local" / "share" / "com.wendro.app";
  struct stat st{};
  ASSERT_EQ(::stat(their_data.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOther);
  EXPECT_EQ(read_file(their_data / ".port"), std::to_string(their_port) + "\n");
  EXPECT_EQ(read_file(home.data_dir() / ".port"), std::to_string(my_port) + "\n");

  EXPECT_EQ(theirs.stop(), 0);
  EXPECT_EQ(mine.stop(), 0);
}

}  // namespace
