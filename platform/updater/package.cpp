#include "platform/updater/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <fmt/format.h>

namespace wendro::updater {
namespace fs = std::filesystem;
namespace {

Result<std::string> gunzip(std::string_view in, std::size_t max_bytes) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return err("the update package could not be unpacked");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - z.avail_out);
    if (out.size() > max_bytes) {
      rc = Z_MEM_ERROR;
      break;
    }
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      rc = Z_DATA_ERROR;  // the stream ended early
      break;
    }
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return err("the update package is not a complete gzip stream");
  return out;
}

std::optional<std::uint64_t> octal(std::string_view field) {
  std::uint64_t v = 0;
  bool any = false;
  for (char c : field) {
    if (c == '\0' || c == ' ') {
      if (any) break;
      continue;
    }
    if (c < '0' || c > '7') return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(c - '0');
    any = true;
  }
  return any ? std::optional(v) : std::nullopt;
}

std::string cstr(std::string_view field) { return std::string(field.substr(0, field.find('\0'))); }

// A name the package may use: relative, no "." or ".." parts, no empty parts.
std::optional<std::string> safe_path(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = name.find('/', start);
    std::string_view part(name.data() + start,
                          (slash == std::string::npos ? name.size() : slash) - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return name;
}

Status write_file(const fs::path& path, const std::string& bytes, bool executable) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return err(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      return err(fmt::format("cannot write {}: {}", path.string(), std::strerror(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0)
    return err(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
  return {};
}

}  // namespace

Result<std::vector<PackageFile>> unpack_package(std::string_view tar_gz, std::size_t max_bytes) {
  auto tar = gunzip(tar_gz, max_bytes);
  if (!tar.ok()) return Error{tar.error()};
  std::string_view t = *tar;
  std::vector<PackageFile> files;
  std::set<std::string> seen;
  std::string long_name;  // from a GNU "L" entry, for the entry that follows
  std::size_t at = 0;
  for (;;) {
    if (at + 512 > t.size()) return err("the update package's archive is truncated");
    std::string_view h = t.substr(at, 512);
    if (h.find_first_not_of('\0') == std::string_view::npos) break;  // end of archive
    auto size = octal(h.substr(124, 12));
    if (!size) return err("the update package's archive has a malformed entry");
    char type = h[156];
    std::size_t data = at + 512;
    std::size_t padded = static_cast<std::size_t>((*size + 511) / 512 * 512);
    if (*size > t.size() || data + padded > t.size())
      return err("the update package's archive is truncated");
    std::string_view body = t.substr(data, static_cast<std::size_t>(*size));
    at = data + padded;

    if (type == 'L') {  // GNU long name of the next entry
      long_name = cstr(body);
      continue;
    }
    if (type == 'x' || type == 'g') continue;  // pax headers: attributes we do not use
    bool had_long_name = !long_name.empty();
    std::string name = had_long_name ? long_name : cstr(h.substr(0, 100));
    long_name.clear();
    if (!had_long_name && h.substr(257, 5) == "ustar") {
      std::string prefix = cstr(h.substr(345, 155));
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    auto path = safe_path(name);
    if (!path) return err(fmt::format("the update package holds an unsafe path \"{}\"", name));
    if (type == '5') continue;  // directories are made as files need them
    if (type != '0' && type != '\0')
      return err(fmt::format("the update package holds \"{}\", which is not a regular file", *path));
    if (!seen.insert(*path).second)
      return err(fmt::format("the update package holds \"{}\" twice", *path));
    auto mode = octal(h.substr(100, 8)).value_or(0644);
    files.push_back({*path, std::string(body), (mode & 0111) != 0});
  }
  if (files.empty()) return err("the update package is empty");
  return files;
}

Status install_files(const std::vector<PackageFile>& files, const fs::path& program_dir) {
  // Staged and kept copies live in the program's directory, so every rename stays on one file
  // system and replaces its target at once.
  std::string tag = fmt::format(".wendro-update-{}", ::getpid());
  fs::path staging = program_dir / tag;
  fs::path kept = program_dir / (tag + "-old");
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::remove_all(kept, ec);
  auto cleanup = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    fs::remove_all(kept, ignored);
  };
  if (!fs::create_directory(staging, ec) || !fs::create_directory(kept, ec)) {
    cleanup();
    return err(fmt::format("cannot prepare the update in {}: {}", program_dir.string(),
                           ec ? ec.message() : "it exists"));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    fs::path staged = staging / std::to_string(i);
    Status s = write_file(staged, files[i].bytes, files[i].executable);
    if (!s) {
      cleanup();
      return s;
    }
  }

  struct Done {
    fs::path target;
    std::optional<fs::path> old;  // where the file it replaced is kept, if there was one
  };
  std::vector<Done> done;
  auto undo = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      std::error_code ignored;
      if (it->old)
        fs::rename(*it->old, it->target, ignored);
      else
        fs::remove(it->target, ignored);
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    fs::path target = program_dir / fs::path(files[i].path);
    fs::create_directories(target.parent_path(), ec);
    Done d{target, std::nullopt};
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
        undo();
        cleanup();
        return err(fmt::format("cannot install {}: it is not a regular file", target.string()));
      }
      fs::path old = kept / std::to_string(i);
      // A hard link keeps the old file while the new one takes its name in one rename.
      if (::link(target.c_str(), old.c_str()) != 0) {
        int e = errno;
        undo();
        cleanup();
        return err(fmt::format("cannot install {}: {}", target.string(), std::strerror(e)));
      }
      d.old = old;
    }
    if (::rename((staging / std::to_string(i)).c_str(), target.c_str()) != 0) {
      int e = errno;
      undo();
      cleanup();
      return err(fmt::format("cannot install {}: {}", target.string(), std::strerror(e)));
    }
    done.push_back(std::move(d));
  }
  cleanup();
  int dir = ::open(program_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace wendro::updater
