// The self-updater's parts against real material: signatures made by Debian's minisign command,
// packages made by tar, and installs into a temporary program directory that tests break on
// purpose.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/updater/minisign.h"
#include "platform/updater/package.h"
#include "platform/updater/updater.h"
#include "platform/updater/version.h"

namespace wendro::updater {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
int run(const std::string& command) { return std::system(command.c_str()); }

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "wendro-updater-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------- versions

TEST(UpdaterVersion, OrdersReleasesByTheRules) {
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {
      {"0.3.4", "0.3.4", 0},           {"0.3.5", "0.3.4", 1},
      {"0.10.0", "0.9.9", 1},          {"1.0.0", "0.99.99", 1},
      {"v0.3.5", "0.3.4", 1},          {"0.3.4+build.7", "0.3.4", 0},
      {"0.3.5-beta.1", "0.3.5", -1},   {"0.3.5-beta.2", "0.3.5-beta.10", -1},
      {"0.3.5-alpha", "0.3.5-beta", -1}, {"0.3.5-1", "0.3.5-alpha", -1},
      {"0.3.5-beta", "0.3.5-beta.1", -1}, {"0.3.3", "0.3.4", -1},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "latest"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

// ---------------------------------------------------------------- signatures

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run("command -v minisign >/dev/null"), 0) << "Debian's minisign is needed";
    for (const char* who : {"a", "b"})
      ASSERT_EQ(run("minisign -G -W -f -p " + (dir.path() / (std::string(who) + ".pub")).string() +
                    " -s " + (dir.path() / (std::string(who) + ".key")).string() + " >/dev/null"),
                0);
    write_file(dir.path() / "package", "the release package\n");
  }
  // Signs `package` with key `who`; `flags` "-l" makes a legacy signature.
  std::string sign(const std::string& who, const std::string& flags = "") {
    fs::path sig = dir.path() / "package.minisig";
    fs::remove(sig);
    EXPECT_EQ(run("minisign -S " + flags + " -s " + (dir.path() / (who + ".key")).string() + " -m " +
                  (dir.path() / "package").string() + " -t 'wendro 0.3.5' >/dev/null"),
              0);
    return read_file(sig);
  }
  MinisignPublicKey key(const std::string& who) {
    auto k = parse_public_key(read_file(dir.path() / (who + ".pub")));
    EXPECT_TRUE(k.ok()) << k.error();
    return *k;
  }
  static std::string b64(std::string_view s) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
      unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
      out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    if (i + 1 == s.size()) {
      unsigned v = (unsigned char)s[i] << 16;
      out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == s.size()) {
      unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8;
      out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
  }
  TempDir dir;
};

TEST_F(Minisign, AcceptsOnlyTheSignedPackageUnderTheRightKey) {
  const std::string message = read_file(dir.path() / "package");
  std::string hashed = sign("a");
  std::string legacy = sign("a", "-l");
  std::string other = sign("b");
  std::string comment = hashed;
  comment.replace(comment.find("wendro 0.3.5"), 12, "wendro 9.9.9");
  struct Case {
    const char* what;
    std::string message, signature;
    std::string key_of;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"prehashed signature", message, hashed, "a", nullptr},
      {"legacy signature", message, legacy, "a", nullptr},
      {"signature in Base64, as manifests carry it", message, b64(hashed), "a", nullptr},
      {"a changed package", message + "x", hashed, "a", "does not match the package"},
      {"a changed legacy package", "x" + message, legacy, "a", "does not match the package"},
      {"another key's signature", message, other, "a", "signed with another key"},
      {"a swapped trusted comment", message, comment, "a", "trusted comment does not verify"},
      {"not a signature", message, "hello", "a", "not valid Base64"},
      {"a truncated signature", message, hashed.substr(0, hashed.find("\ntrusted comment")), "a",
       "not a minisign signature"},
  };
  for (const auto& c : cases) {
    Status s = verify_minisign(c.message, c.signature, key(c.key_of));
    if (c.error)
      EXPECT_THAT(s.ok() ? std::string("accepted") : s.error(), HasSubstr(c.error)) << c.what;
    else
      EXPECT_TRUE(s.ok()) << c.what << ": " << s.error();
  }
}

TEST_F(Minisign, ReadsThePublicKeyInBothForms) {
  std::string file = read_file(dir.path() / "a.pub");
  auto plain = parse_public_key(file);
  auto encoded = parse_public_key(b64(file));
  ASSERT_TRUE(plain.ok() && encoded.ok());
  EXPECT_EQ(plain->key, encoded->key);
  EXPECT_EQ(plain->key_id, encoded->key_id);
  for (const char* bad : {"", "untrusted comment: x\nAAAA\n", "bm90IGEga2V5"})
    EXPECT_FALSE(parse_public_key(bad).ok()) << bad;
}

// ---------------------------------------------------------------- packages

std::string make_tar(const fs::path& dir, const std::string& what) {
  EXPECT_EQ(run("cd " + dir.string() + " && " + what), 0) << what;
  return read_file(dir / "out.tar.gz");
}

TEST(UpdaterPackage, UnpacksRegularFilesAndRefusesAnythingElse) {
  TempDir t;
  write_file(t.path() / "src/wendro", "#!/bin/sh\n");
  write_file(t.path() / "src/lib/libthing.so.1", "library");
  fs::permissions(t.path() / "src/wendro", fs::perms(0755));
  auto good = unpack_package(make_tar(t.path(), "tar -C src -czf out.tar.gz wendro lib"));
  ASSERT_TRUE(good.ok()) << good.error();
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[0].path, "wendro");
  EXPECT_TRUE((*good)[0].executable);
  EXPECT_EQ((*good)[1].path, "lib/libthing.so.1");
  EXPECT_EQ((*good)[1].bytes, "library");
  EXPECT_FALSE((*good)[1].executable);

  write_file(t.path() / "evil", "x");
  fs::create_symlink("/etc/passwd", t.path() / "src/link");
  struct Case {
    const char* what;
    std::string tar;
    const char* error;
  } cases[] = {
      {"a path out of the directory", make_tar(t.path(), "cd src && tar -czPf ../out.tar.gz ../evil"),
       "unsafe path"},
      {"an absolute path", make_tar(t.path(), "tar -czPf out.tar.gz " + (t.path() / "evil").string()),
       "unsafe path"},
      {"a symbolic link", make_tar(t.path(), "tar -C src -czf out.tar.gz link"), "not a regular file"},
      {"a cut-off stream", good.ok() ? make_tar(t.path(), "tar -C src -czf out.tar.gz wendro lib").substr(0, 60) : "",
       "not a complete gzip stream"},
      {"not gzip at all", "plain text", "not a complete gzip stream"},
  };
  for (const auto& c : cases) {
    auto r = unpack_package(c.tar);
    EXPECT_THAT(r.ok() ? std::string("accepted") : r.error(), HasSubstr(c.error)) << c.what;
  }
  EXPECT_THAT(unpack_package(make_tar(t.path(), "tar -C src -czf out.tar.gz wendro lib"), 4).error(),
              HasSubstr("not a complete gzip stream"));  // larger than allowed
}

TEST(UpdaterPackage, InstallReplacesTheProgramsFiles) {
  TempDir t;
  fs::path program = t.path() / "program";
  write_file(program / "wendro", "old program");
  write_file(program / "notes.txt", "left alone");
  Status s = install_files({{"wendro", "new program", true}, {"lib/libthing.so.1", "library", false}}, program);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(read_file(program / "wendro"), "new program");
  EXPECT_EQ(read_file(program / "lib/libthing.so.1"), "library");
  EXPECT_EQ(read_file(program / "notes.txt"), "left alone");
  EXPECT_EQ(fs::status(program / "wendro").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // Nothing of the staging is left beside the program.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(program)) names.push_back(e.path().filename());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("wendro", "lib", "notes.txt"));
}

TEST(UpdaterPackage, AFailedInstallLeavesEveryFileAsItWas) {
  TempDir t;
  fs::path program = t.path() / "program";
  write_file(program / "wendro", "old program");
  write_file(program / "data/keep", "a directory where the package has a file");
  // The second file cannot take the place of a directory: the first must come back.
  Status s = install_files({{"wendro", "new program", true}, {"extra", "new", false}, {"data", "x", false}}, program);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error(), HasSubstr("not a regular file"));
  EXPECT_EQ(read_file(program / "wendro"), "old program");
  EXPECT_FALSE(fs::exists(program / "extra"));
  EXPECT_EQ(read_file(program / "data/keep"), "a directory where the package has a file");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(program)) names.push_back(e.path().filename());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("wendro", "data"));

  // A program directory that cannot be written to: nothing changes either.
  if (::geteuid() != 0) {
    fs::permissions(program, fs::perms(0555));
    EXPECT_FALSE(install_files({{"wendro", "new program", true}}, program).ok());
    fs::permissions(program, fs::perms(0755));
    EXPECT_EQ(read_file(program / "wendro"), "old program");
  }
}

// ---------------------------------------------------------------- addresses

TEST(UpdaterAddress, FetchesOverHttpsOrFromThisMachineOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://releases.wendro.app/latest.json", true},
      {"http://127.0.0.1:8080/latest.json", true},
      {"http://localhost/latest.json", true},
      {"http://[::1]:9/latest.json", true},
      {"http://releases.wendro.app/latest.json", false},
      {"http://127.0.0.1.example.com/latest.json", false},
      {"http://10.0.0.1/latest.json", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/latest.json", false},
      {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!check_update_url(c.url), c.allowed) << c.url;
}

TEST(UpdaterAddress, ARefusedManifestAddressIsAnError) {
  Updater u({.manifest_url = "http://example.com/latest.json", .pubkey = "", .current_version = "0.3.4",
             .program_dir = "/nonexistent"});
  auto r = u.check();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("plain http is allowed for loopback addresses only"));
  EXPECT_THAT(u.download_and_install(1, [](const Json&) {}).error(), HasSubstr("No such update"));
}

}  // namespace
}  // namespace wendro::updater
