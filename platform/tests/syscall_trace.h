// Reads what strace wrote about a program and its children (`strace -ff -y`, one file per
// process): the calls that reach an address beyond loopback, and those that write a path outside
// the folders a test allows. Shared by the tests that check that nothing leaves the computer.
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace wendro::testing {

namespace trace_detail {

namespace fs = std::filesystem;

// The arguments of one traced call, split at the commas outside quotes and brackets.
inline std::vector<std::string> call_arguments(const std::string& args) {
  std::vector<std::string> out(1);
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    char c = args[i];
    if (quoted) {
      if (c == '\\' && i + 1 < args.size()) {
        out.back() += c;
        c = args[++i];
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{' || c == '[' || c == '(' || c == '<') {
      ++depth;
    } else if (c == '}' || c == ']' || c == ')' || c == '>') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.emplace_back();
      if (i + 1 < args.size() && args[i + 1] == ' ') ++i;
      continue;
    }
    out.back() += c;
  }
  return out;
}

// "\"/a/b\"" -> /a/b (strace escapes quotes and backslashes).
inline std::string unquoted(const std::string& arg) {
  std::string s;
  for (std::size_t i = 1; i + 1 < arg.size(); ++i) {
    if (arg[i] == '\\' && i + 2 < arg.size()) ++i;
    s += arg[i];
  }
  return s;
}

// The path a descriptor argument printed with -y stands for: "AT_FDCWD</dir>" or "5</dir>".
inline fs::path descriptor_path(const std::string& arg) {
  auto lt = arg.find('<');
  return lt == std::string::npos ? fs::path() : fs::path(arg.substr(lt + 1, arg.size() - lt - 2));
}

// For each call that writes, where its paths are: the index of a path argument, or of a
// descriptor argument followed by a path relative to it.
struct Writer {
  const char* name;
  std::vector<int> paths;
  std::vector<int> at_paths;
  int flags = -1;  // an open's flags: it writes only with one of the write flags
};
inline const Writer kWriters[] = {
    {"open", {0}, {}, 1},       {"openat", {}, {0}, 2},      {"openat2", {}, {0}, 2},
    {"creat", {0}, {}},         {"truncate", {0}, {}},       {"mkdir", {0}, {}},
    {"mkdirat", {}, {0}},       {"rmdir", {0}, {}},          {"unlink", {0}, {}},
    {"unlinkat", {}, {0}},      {"rename", {0, 1}, {}},      {"renameat", {}, {0, 2}},
    {"renameat2", {}, {0, 2}},  {"link", {1}, {}},           {"linkat", {}, {2}},
    {"symlink", {1}, {}},       {"symlinkat", {}, {1}},      {"chmod", {0}, {}},
    {"fchmodat", {}, {0}},      {"mknod", {0}, {}},          {"mknodat", {}, {0}},
};
inline constexpr const char* kTracedCalls =
    "connect,bind,sendto,sendmsg,sendmmsg,open,openat,openat2,creat,truncate,mkdir,mkdirat,rmdir,"
    "unlink,unlinkat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,chmod,fchmodat,mknod,"
    "mknodat";

}  // namespace trace_detail

namespace fs = std::filesystem;

// The command that runs a program under strace, its traces written into `dir`.
inline std::vector<std::string> strace_command(const std::filesystem::path& dir) {
  return {"strace", "-ff", "-qq", "-y", "-s", "4096", "--seccomp-bpf", "-e",
          std::string("trace=") + trace_detail::kTracedCalls, "-o", (dir / "trace").string()};
}

// What the traces of one run show.
struct SyscallTrace {
  std::vector<std::string> foreign_addresses;  // calls that reach beyond loopback
  std::vector<std::string> foreign_writes;     // calls that write outside the allowed folders
  std::vector<fs::path> written;               // every path written
  int loopback_calls = 0;
};

// Whether `p` lies below `root`.
inline bool path_inside(const fs::path& p, const fs::path& root) {
  auto r = p.lexically_relative(root);
  return !r.empty() && *r.begin() != "..";
}

// The traces in `dir`. Allowed are writes below `roots` (and the folders made on the way to one),
// /dev and /proc; every address must be a loopback one. Local sockets (X11, D-Bus) are no
// connection off the computer.
inline SyscallTrace read_syscall_traces(const fs::path& dir, const std::vector<fs::path>& roots) {
  SyscallTrace t;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      // "name(arguments) = result"; found by hand, as std::regex recurses once per character of
      // a line that can be kilobytes long.
      const auto open = line.find('(');
      const auto result = line.rfind(" = ");
      if (open == std::string::npos || open == 0 || result == std::string::npos || result < open)
        continue;
      const std::string name = line.substr(0, open);
      if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
        continue;
      const auto close = line.find_last_not_of(' ', result);
      if (close == std::string::npos || line[close] != ')' || close <= open) continue;
      const std::string arguments = line.substr(open + 1, close - open - 1);
      const std::string where = entry.path().filename().string() + ": " + line;
      if (line.find("sa_family=AF_INET") != std::string::npos) {
        // Only the loopback addresses: 127.0.0.0/8 and ::1 (also mapped into IPv6).
        static const std::regex kLoopback(
            R"re(inet_addr\("127\.|inet_pton\(AF_INET6, "(::1|::ffff:127\.))re");
        if (std::regex_search(line, kLoopback))
          ++t.loopback_calls;
        else
          t.foreign_addresses.push_back(where);
        continue;
      }
      const trace_detail::Writer* w = nullptr;
      for (const auto& k : trace_detail::kWriters)
        if (name == k.name) w = &k;
      if (!w) continue;
      auto args = trace_detail::call_arguments(arguments);
      if (w->flags >= 0) {
        if (w->flags >= static_cast<int>(args.size())) continue;
        static const std::regex kWrites(R"(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND)");
        if (!std::regex_search(args[w->flags], kWrites)) continue;
      }
      std::vector<fs::path> paths;
      for (int i : w->paths)
        if (i < static_cast<int>(args.size())) paths.emplace_back(trace_detail::unquoted(args[i]));
      for (int i : w->at_paths)
        if (i + 1 < static_cast<int>(args.size()))
          paths.push_back(trace_detail::descriptor_path(args[i]) / trace_detail::unquoted(args[i + 1]));
      for (const auto& raw : paths) {
        fs::path p = raw.lexically_normal();
        t.written.push_back(p);
        bool allowed = p.string().starts_with("/dev/") || p.string().starts_with("/proc/");
        for (const auto& root : roots) {
          // A folder above one of ours is made on the way to it.
          bool parent = (name == "mkdir" || name == "mkdirat") && path_inside(root, p);
          allowed = allowed || p == root || path_inside(p, root) || parent;
        }
        if (!allowed) t.foreign_writes.push_back(where);
      }
    }
  }
  return t;
}

}  // namespace wendro::testing
