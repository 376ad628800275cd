/*
 * Admits only regular files and puts the reason for a refusal into the returned error. The reader
 * goes through the opener, which judges the open descriptor instead of the path, so the file that
 * was checked is the one that gets read. A check by path alone can be outdated by the time its
 * caller opens the file.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace wendro {
namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

Error not_a_file(const std::filesystem::path& path, mode_t mode) {
  const char* kind = kind_of(mode);
  // The fallback text already starts with "not ", so it takes no suffix: "x is not a regular
  // file", but "x is a socket, not a file".
  if (std::string_view(kind).starts_with("not "))
    return Error{fmt::format("{} is {}", path.string(), kind)};
  return Error{fmt::format("{} is {}, not a file", path.string(), kind)};
}

}  // namespace

Status check_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return not_a_file(path, st.st_mode);
  return {};
}

Result<int> open_regular_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO put there after a check cannot hold the open either.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close() may change errno, so the value is kept first.
    int e = errno;
    ::close(fd);
    return err(os_error_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_a_file(path, st.st_mode);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto fd = open_regular_file(path);
  if (!fd) return Error{fd.error()};
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(*fd);
      return err(os_error_text(e));
    }
    if (n == 0) break;
    // Tested before the append, so the text never outgrows the limit; exactly max_bytes still
    // passes. Counting the bytes read, not a size asked for earlier, also covers a file that grows
    // meanwhile.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(*fd);
      return err(fmt::format("{} is larger than {} bytes", path.string(), max_bytes));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(*fd);
  return text;
}

}  // namespace wendro
