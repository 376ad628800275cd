// The self-updater's parts against real material: signatures made by Debian's minisign command,
// packages made by tar, and installs into a temporary program directory that tests break on
// purpose.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/updater/minisign.h"
#include "platform/updater/package.h"
#include "platform/updater/updater.h"
#include "platform/updater/version.h"

namespace wendro::updater {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A file that cannot be opened reads as an empty string, so comparing with expected non-empty
// content also catches a missing file.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
// Missing parent folders are made on the way. The stream is a temporary, so the bytes are flushed
// and the file closed before the function returns.
void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
// The command goes through the shell, so quoting and redirection work; the result is 0 when the
// shell's last command succeeded.
int run(const std::string& command) { return std::system(command.c_str()); }

// A fresh folder for one test, removed with its content when the object goes out of scope, also
// when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a modifiable string
    // and not a literal.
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
  // `order` is the expected sign of a compared with b. The rows cover numeric parts (10 after 9),
  // an ignored "v" prefix and build suffix, a pre-release before its release, numeric identifiers
  // compared as numbers (beta.2 before beta.10) and placed before words, and a shorter pre-release
  // before its own extension.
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
    // Both must parse before either is dereferenced, which is why the check below is an ASSERT.
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign exactly, so compare_versions has to return -1, 0 or
    // 1 and not just any negative or positive number.
    EXPECT_EQ(compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // Too few or too many parts, a leading zero, a letter among the numbers, an empty pre-release
  // and an empty identifier between two dots must all be refused.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "latest"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

// ---------------------------------------------------------------- signatures

class Minisign : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a machine without the command
  // reports that cause and not a string of signature errors.
  void SetUp() override {
    ASSERT_EQ(run("command -v minisign >/dev/null"), 0) << "Debian's minisign is needed";
    // Two key pairs, so that a well-formed signature by the wrong signer can be tested. -W makes
    // keys without a password; otherwise the command would stop to ask for one.
    for (const char* who : {"a", "b"})
      ASSERT_EQ(run("minisign -G -W -f -p " + (dir.path() / (std::string(who) + ".pub")).string() +
                    " -s " + (dir.path() / (std::string(who) + ".key")).string() + " >/dev/null"),
                0);
    // sign() signs whatever this file holds when it is called, so a test that wants another
    // package overwrites it first.
    write_file(dir.path() / "package", "the release package\n");
  }
  // Signs `package` with key `who`; `flags` "-l" makes a legacy signature.
  std::string sign(const std::string& who, const std::string& flags = "") {
    // The old signature is deleted first. If the command then fails, the result is an empty string
    // and not the signature of an earlier call.
    fs::path sig = dir.path() / "package.minisig";
    fs::remove(sig);
    // The trusted comment is fixed text because a test below searches for it in order to alter it.
    EXPECT_EQ(run("minisign -S " + flags + " -s " + (dir.path() / (who + ".key")).string() + " -m " +
                  (dir.path() / "package").string() + " -t 'wendro 0.3.5' >/dev/null"),
              0);
    return read_file(sig);
  }
  // EXPECT is used because the ASSERT macros return without a value, which a function returning a
  // key cannot do.
  MinisignPublicKey key(const std::string& who) {
    auto k = parse_public_key(read_file(dir.path() / (who + ".pub")));
    EXPECT_TRUE(k.ok()) << k.error();
    return *k;
  }
  // An encoder of the test's own, so the decoder under test is not checked against its own
  // counterpart.
  static std::string b64(std::string_view s) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Three bytes become four characters of 6 bits: "Man" gives "TWFu". Writing i + 2 < size, and
    // not i < size - 2, keeps the unsigned arithmetic from wrapping on input shorter than two
    // bytes.
    for (; i + 2 < s.size(); i += 3) {
      unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
      out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    // One byte left gives two characters and two pads, "M" to "TQ=="; two bytes left give three
    // and one, "Ma" to "TWE=". The pads are needed because base64_decode uses the padded variant.
    if (i + 1 == s.size()) {
      unsigned v = (unsigned char)s[i] << 16;
      out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == s.size()) {
      unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8;
      out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
  }
  // As a base class member it exists before the members of a derived fixture, which build paths
  // from it in their initialisers.
  TempDir dir;
};

TEST_F(Minisign, AcceptsOnlyTheSignedPackageUnderTheRightKey) {
  // Read back from disk, so the bytes verified are the very bytes the command signed.
  const std::string message = read_file(dir.path() / "package");
  std::string hashed = sign("a");
  std::string legacy = sign("a", "-l");
  std::string other = sign("b");
  std::string comment = hashed;
  // Just the comment's text changes; the package signature above it stays valid. The check
  // therefore gets past the package and has to fail on the global signature. Both texts are 12
  // characters long.
  comment.replace(comment.find("wendro 0.3.5"), 12, "wendro 9.9.9");
  // Each row has to fail at its own step, which the expected text identifies. "hello" has neither
  // the comment prefix nor a valid Base64 length. The truncated file is cut at a newline followed
  // by "trusted comment", since the bare words also occur inside "untrusted comment" on the first
  // line; two of the four lines remain.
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
    // The key is parsed again from its file for every row, so no row depends on state left by
    // another.
    Status s = verify_minisign(c.message, c.signature, key(c.key_of));
    // The matcher line replaces a wrongly successful result by "accepted", so the failure message
    // shows what happened and error() is not read from a success.
    if (c.error)
      EXPECT_THAT(s.ok() ? std::string("accepted") : s.error(), HasSubstr(c.error)) << c.what;
    else
      EXPECT_TRUE(s.ok()) << c.what << ": " << s.error();
  }
}

TEST_F(Minisign, ReadsThePublicKeyInBothForms) {
  std::string file = read_file(dir.path() / "a.pub");
  auto plain = parse_public_key(file);
  // The configuration stores the whole key file encoded once more, so its key line ends up under
  // two layers of Base64.
  auto encoded = parse_public_key(b64(file));
  ASSERT_TRUE(plain.ok() && encoded.ok());
  EXPECT_EQ(plain->key, encoded->key);
  EXPECT_EQ(plain->key_id, encoded->key_id);
  // The second text has the right shape of two lines, but its key line decodes to 3 bytes where 42
  // are required.
  for (const char* bad : {"", "untrusted comment: x\nAAAA\n", "bm90IGEga2V5"})
    EXPECT_FALSE(parse_public_key(bad).ok()) << bad;
}

// ---------------------------------------------------------------- packages

std::string make_tar(const fs::path& dir, const std::string& what) {
  // The command runs inside `dir` and has to leave its result in out.tar.gz. Later calls overwrite
  // that file, which is harmless because the bytes are returned as a copy.
  EXPECT_EQ(run("cd " + dir.string() + " && " + what), 0) << what;
  return read_file(dir / "out.tar.gz");
}

TEST(UpdaterPackage, UnpacksRegularFilesAndRefusesAnythingElse) {
  TempDir t;
  write_file(t.path() / "src/wendro", "#!/bin/sh\n");
  write_file(t.path() / "src/lib/libthing.so.1", "library");
  // The stream that wrote the file gave it no execute permission, and the test needs one
  // executable and one plain file to tell the flag apart.
  fs::permissions(t.path() / "src/wendro", fs::perms(0755));
  // The archive keeps the order of the names on the command line, which the indexes below rely on.
  auto good = unpack_package(make_tar(t.path(), "tar -C src -czf out.tar.gz wendro lib"));
  ASSERT_TRUE(good.ok()) << good.error();
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[0].path, "wendro");
  EXPECT_TRUE((*good)[0].executable);
  EXPECT_EQ((*good)[1].path, "lib/libthing.so.1");
  EXPECT_EQ((*good)[1].bytes, "library");
  EXPECT_FALSE((*good)[1].executable);

  // It lies beside src and not in it, so that "../evil" from src names a real file tar can pack.
  write_file(t.path() / "evil", "x");
  // tar stores the link itself, not what it points at, so the target's content plays no part.
  fs::create_symlink("/etc/passwd", t.path() / "src/link");
  // -P keeps the leading "/" or "../" that tar would otherwise strip. For the hard link, tar
  // stores the second name as a reference to the first. The pax row hides its ".." in a name past
  // 100 bytes, which travels in an extended header. The cut-off stream keeps its first 60 bytes,
  // gzip magic included, so it has to be caught while reading; the archive without gzip and the
  // plain text already fail on the magic.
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
      {"a hard link", make_tar(t.path(), "ln -f src/wendro src/hard && tar -C src -czf out.tar.gz wendro hard"),
       "not a regular file"},
      {"a pax name out of the directory",
       make_tar(t.path(), "python3 -c \"import io, tarfile\n"
                          "with tarfile.open('out.tar.gz', 'w:gz', format=tarfile.PAX_FORMAT) as t:\n"
                          "  i = tarfile.TarInfo('" + std::string(110, 'e') + "/../../evil')\n"
                          "  i.size = 1\n"
                          "  t.addfile(i, io.BytesIO(b'x'))\""),
       "unsafe path"},
      {"an archive without gzip", make_tar(t.path(), "tar -C src -cf out.tar.gz wendro"),
       "not a complete gzip stream"},
      {"a cut-off stream", good.ok() ? make_tar(t.path(), "tar -C src -czf out.tar.gz wendro lib").substr(0, 60) : "",
       "not a complete gzip stream"},
      {"not gzip at all", "plain text", "not a complete gzip stream"},
  };
  for (const auto& c : cases) {
    auto r = unpack_package(c.tar);
    EXPECT_THAT(r.ok() ? std::string("accepted") : r.error(), HasSubstr(c.error)) << c.what;
  }
  // The limit counts the unpacked tar stream, headers included, so the first 512-byte header
  // already exceeds 4 bytes.
  EXPECT_THAT(unpack_package(make_tar(t.path(), "tar -C src -czf out.tar.gz wendro lib"), 4).error(),
              HasSubstr("unpacks to more than 4 bytes"));
}

TEST(UpdaterPackage, InstallReplacesTheProgramsFiles) {
  TempDir t;
  fs::path program = t.path() / "program";
  // An existing file to be replaced, an existing file the package does not mention, and a lib
  // folder that does not exist yet cover the three situations an install meets here.
  write_file(program / "wendro", "old program");
  write_file(program / "notes.txt", "left alone");
  Status s = install_files({{"wendro", "new program", true}, {"lib/libthing.so.1", "library", false}}, program);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(read_file(program / "wendro"), "new program");
  EXPECT_EQ(read_file(program / "lib/libthing.so.1"), "library");
  EXPECT_EQ(read_file(program / "notes.txt"), "left alone");
  // Just the owner's bit is compared, since the process's umask may take permissions from group
  // and others.
  EXPECT_EQ(fs::status(program / "wendro").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // Nothing of the staging is left beside the program.
  std::vector<std::string> names;
  // A leftover ".wendro-update-" folder would show up in this listing.
  for (const auto& e : fs::directory_iterator(program)) names.push_back(e.path().filename());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("wendro", "lib", "notes.txt"));
}

TEST(UpdaterPackage, AFailedInstallLeavesEveryFileAsItWas) {
  TempDir t;
  fs::path program = t.path() / "program";
  write_file(program / "wendro", "old program");
  // The folder holds a file, so the test can also see that its content survives.
  write_file(program / "data/keep", "a directory where the package has a file");
  // The second file cannot take the place of a directory: the first must come back.
  Status s = install_files({{"wendro", "new program", true}, {"extra", "new", false}, {"data", "x", false}}, program);
  ASSERT_FALSE(s.ok());
  // install() refuses a target that is neither a regular file nor a link. By then "wendro" has
  // been replaced and "extra" created, so both kinds of undo are needed.
  EXPECT_THAT(s.error(), HasSubstr("not a regular file"));
  EXPECT_EQ(read_file(program / "wendro"), "old program");
  // It had no earlier version, so taking it back means deleting it and not restoring a copy.
  EXPECT_FALSE(fs::exists(program / "extra"));
  EXPECT_EQ(read_file(program / "data/keep"), "a directory where the package has a file");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(program)) names.push_back(e.path().filename());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("wendro", "data"));

  // A program directory that cannot be written to: nothing changes either.
  if (::geteuid() != 0) {
    // Without write permission the staging folder cannot be created, so the install ends before it
    // touches a file. Root is left out because permission bits do not stop it.
    fs::permissions(program, fs::perms(0555));
    EXPECT_FALSE(install_files({{"wendro", "new program", true}}, program).ok());
    // Write permission comes back so that TempDir can delete what is inside.
    fs::permissions(program, fs::perms(0755));
    EXPECT_EQ(read_file(program / "wendro"), "old program");
  }
}

// A killed install left its staging folder for good (134 MB in one run). At start-up our stale
// folders go, never a link or a name of another's, and nothing while an install holds the lock.
TEST(UpdaterPackage, StaleStagingFoldersGoAtStartUp) {
  TempDir t;
  // `outside` stands for data that links lead to and that the cleanup must leave alone.
  const fs::path program = t.path() / "program", outside = t.path() / "outside";
  write_file(outside / "keep", "outside");
  write_file(program / "wendro", "program");
  // Both names are the prefix plus six characters, the form mkdtemp gives. One holds a staged file
  // and the other a kept one, as an install killed at different moments would leave them.
  for (const char* stale : {".wendro-update-a1B2c3/new/0", ".wendro-update-Zz9Yy8/old/0"})
    write_file(program / stale, "staged or kept");
  // Deleting the stale folder must take away this link and not the folder it points at.
  fs::create_symlink(outside, program / ".wendro-update-a1B2c3" / "new" / "link");
  // The name has the right form, with six characters after the prefix, but it is a link, so it has
  // to stay.
  fs::create_directory_symlink(outside, program / ".wendro-update-LiNk00");
  // "notes" has five characters after the prefix, so the length test spares it.
  write_file(program / ".wendro-update-notes", "not a staging folder");
  // "file00" has the right length, so here it is the folder test that has to spare it.
  write_file(program / ".wendro-update-file00", "a file, not a folder");

  // While an install holds the directory, its folder may be live: nothing goes.
  {
    // A flock belongs to the open file description, not to the process. The cleanup opens the
    // directory anew and so meets this lock as another process would. Closing the descriptor
    // releases it.
    int fd = ::open(program.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The call has to return at once; waiting for the lock would hang the test, since the same
    // thread holds it.
    EXPECT_EQ(remove_stale_staging(program), 0u);
    ::close(fd);
  }
  EXPECT_TRUE(fs::exists(program / ".wendro-update-a1B2c3"));

  // Counts the folders removed, not the files in them: two, although one also held a link.
  EXPECT_EQ(remove_stale_staging(program), 2u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(program)) names.push_back(e.path().filename());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("wendro", ".wendro-update-LiNk00",
                                                     ".wendro-update-notes", ".wendro-update-file00"));
  // The file is still reachable only if neither the inner nor the outer link was followed.
  EXPECT_EQ(read_file(outside / "keep"), "outside");
}

// Names past the 100 bytes of a tar header, in each way tar writes them: a pax header, a GNU long
// name entry, the ustar prefix field. The file lands under its whole name.
TEST(UpdaterPackage, LongNamesArriveWhole) {
  TempDir t;
  // At 120 characters the folder name alone exceeds the 100-byte name field. It still fits the
  // 155-byte prefix field of ustar, which splits the path at the slash.
  const std::string folder(120, 'd');
  write_file(t.path() / "src/wendro", "#!/bin/sh\n");
  write_file(t.path() / "src" / folder / "file.txt", "deep");
  fs::permissions(t.path() / "src/wendro", fs::perms(0755));
  for (const char* format : {"pax", "gnu", "ustar"}) {
    // Adds the format to any failure message below, since the same checks run three times.
    SCOPED_TRACE(format);
    auto files = unpack_package(make_tar(
        t.path(), std::string("tar --format=") + format + " -C src -czf out.tar.gz wendro " + folder + "/file.txt"));
    ASSERT_TRUE(files.ok()) << files.error();
    ASSERT_EQ(files->size(), 2u);
    // A reader that ignored the extension of a format would deliver a shortened name here.
    EXPECT_EQ((*files)[1].path, folder + "/file.txt");
    // A program folder for each format, so a file installed by an earlier round cannot satisfy the
    // check of a later one.
    fs::path program = t.path() / (std::string("program-") + format);
    write_file(program / "wendro", "old program");
    Status s = install_files(*files, program);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(read_file(program / folder / "file.txt"), "deep");
  }
}

// Installs of one release running at once (the page's button pressed again while the first
// install runs): each one ends, and the program's directory holds the whole new release, never a
// mix of old and new files, nor anything of the installs' own.
TEST(UpdaterPackage, InstallsRunningAtOnceLeaveAWholeRelease) {
  TempDir t;
  fs::path program = t.path() / "program";
  // Three files, so that two installs interleaving would have room to leave a mix: two replace old
  // files and one needs a new folder.
  const std::vector<PackageFile> release = {{"wendro", "new program", true},
                                            {"resource.txt", "new resource", false},
                                            {"lib/libthing.so.1", "new library", false}};
  constexpr int kInstalls = 4;
  // Threads interleave differently from run to run, so several rounds from a fresh old release
  // raise the chance of hitting a bad order.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(program);
    write_file(program / "wendro", "old program");
    write_file(program / "resource.txt", "old resource");
    // Holds the threads until all four have arrived, so that they reach the install lock close
    // together and not in the order they were started.
    std::latch start(kInstalls);
    // Sized before the threads start and indexed by thread, so no two threads write the same
    // element and nothing is reallocated. It is read after the joins.
    std::vector<Status> results(kInstalls);
    std::vector<std::thread> installs;
    for (int i = 0; i < kInstalls; ++i)
      installs.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = install_files(release, program);
      });
    for (auto& i : installs) i.join();
    // A later install waits for the lock and then replaces the same files again, so all four have
    // to succeed, not just the first.
    for (const auto& r : results) EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(program / "wendro"), "new program");
    EXPECT_EQ(read_file(program / "resource.txt"), "new resource");
    EXPECT_EQ(read_file(program / "lib/libthing.so.1"), "new library");
    // An install opens its staging after taking the lock and clears leftovers there, so a staging
    // folder seen here would mean that a cleanup was missed.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(program)) names.push_back(e.path().filename());
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("wendro", "resource.txt", "lib"));
  }
}

// Links in the program's directory, to a folder and to a file outside it: an install writes
// nothing through them. It puts a folder or a file of its own in a link's place; a failed install
// puts the links back.
TEST(UpdaterPackage, InstallingNeverWritesThroughALink) {
  const PackageFile program_file{"wendro", "new program", true};
  const PackageFile library{"lib/libthing.so.1", "new library", false};
  const PackageFile resource{"resource.txt", "new resource", false};
  // The program has a folder of this name, so a package ending with this file fails after the
  // earlier entries are in place.
  const PackageFile in_the_way{"data", "a file where the program has a folder", false};
  // The failing row puts that entry last, so the replaced file, the folder made in a link's place
  // and the replaced file link all have to be undone.
  struct Case {
    const char* what;
    std::vector<PackageFile> files;
    bool fails;
  } cases[] = {
      {"a file below a linked folder", {program_file, library}, false},
      {"a linked file", {program_file, resource}, false},
      {"both, then a failure", {program_file, library, resource, in_the_way}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    fs::path program = t.path() / "program";
    fs::path outside = t.path() / "outside";
    write_file(program / "wendro", "old program");
    write_file(program / "data/keep", "kept");
    write_file(outside / "libother.so", "outside library");
    write_file(outside / "resource.txt", "outside resource");
    // A relative target is resolved from the folder that holds the link, so "../outside" leads
    // from `program` to its neighbour. A link moved aside into the staging folder must come back
    // to the same place to mean the same again.
    fs::create_directory_symlink("../outside", program / "lib");
    fs::create_symlink("../outside/resource.txt", program / "resource.txt");

    Status s = install_files(c.files, program);
    ASSERT_EQ(s.ok(), !c.fails) << (s.ok() ? "" : s.error());
    // Listing the outside folder catches a library written through the "lib" link, which the
    // content checks alone would miss.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(outside)) out.push_back(e.path().filename());
    EXPECT_THAT(out, ::testing::UnorderedElementsAre("libother.so", "resource.txt"));
    EXPECT_EQ(read_file(outside / "resource.txt"), "outside resource");
    EXPECT_EQ(read_file(program / "wendro"), c.fails ? "old program" : "new program");
    // True when this row succeeded and its package contains the file; otherwise the original link
    // is expected. PackageFile's own equality makes the search work.
    auto installed = [&](const PackageFile& f) {
      return !c.fails && std::find(c.files.begin(), c.files.end(), f) != c.files.end();
    };
    if (installed(library)) {
      EXPECT_FALSE(fs::is_symlink(program / "lib"));
      EXPECT_EQ(read_file(program / "lib/libthing.so.1"), "new library");
    } else {
      // Compares the text stored in the link, so a link recreated with an absolute target would
      // fail too.
      EXPECT_EQ(fs::read_symlink(program / "lib"), "../outside");
    }
    if (installed(resource)) {
      EXPECT_FALSE(fs::is_symlink(program / "resource.txt"));
      EXPECT_EQ(read_file(program / "resource.txt"), "new resource");
    } else {
      EXPECT_EQ(fs::read_symlink(program / "resource.txt"), "../outside/resource.txt");
    }
    // In the failing row this folder is what stops the install, and it must come through
    // untouched.
    EXPECT_EQ(read_file(program / "data/keep"), "kept");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(program)) names.push_back(e.path().filename());
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("wendro", "lib", "resource.txt", "data"));
  }
}

// ---------------------------------------------------------------- the whole update

// An update server on 127.0.0.1 that answers each path with raw bytes of the test's own (head
// included), one request per connection.
class UpdateServer {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reports which.
  // Parallel test runs therefore do not collide.
  UpdateServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "no loopback socket";
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket already listens and the other members exist. A client that
    // connects before the first accept waits in the backlog.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the socket down wakes the accept in serve(), which then returns. Joining first would
  // wait for an accept that does not end.
  ~UpdateServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  // The port is known once the constructor has run, so tests build their manifests from this after
  // the server exists.
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // May be called while the server runs. A second call for a path replaces its response, which
  // lets a test put its own manifest over the one from SetUp.
  void answer(const std::string& path, std::string response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }
  // A 200 with the bytes of `file`, read from disk as they are sent.
  void answer_file(const std::string& path, const fs::path& file) {
    // Just the head is stored in routes_; serve() adds the body from the path in files_. The
    // length is taken now, so the file must not change before it is sent.
    std::lock_guard lock(mutex_);
    routes_[path] = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(fs::file_size(file)) +
                    "\r\nConnection: close\r\n\r\n";
    files_[path] = file;
  }
  // The response two bytes at a time, every `pause`: a server that never falls silent.
  void trickle(const std::string& path, std::string response, std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
    trickled_[path] = pause;
  }
  // The length is computed from the body, so "abc" announces 3. Tests that need a wrong or missing
  // length write the head themselves.
  static std::string ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

 private:
  // Handles one connection at a time on the server's thread, so a slow response delays the next
  // request.
  void serve() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;  // the socket was shut down
      std::string request;
      char buf[4096];
      // A request ends at its first blank line and may arrive in several pieces. A client that
      // closes early ends the loop with what has come so far.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // The path lies between the first two spaces: in "GET /latest.json HTTP/1.1" it starts at 4
      // and ends before 16. With no space at all, npos + 1 wraps to 0, the path comes out empty
      // and the answer is 404.
      std::size_t at = request.find(' ') + 1;
      std::string path = request.substr(at, request.find(' ', at) - at);
      std::string response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      std::optional<std::chrono::milliseconds> pause;
      std::optional<fs::path> file;
      {
        // The entries are copied under the lock and sent after it is released, so a trickled
        // response does not block a test that registers another one.
        std::lock_guard lock(mutex_);
        if (auto it = routes_.find(path); it != routes_.end()) response = it->second;
        if (auto it = trickled_.find(path); it != trickled_.end()) pause = it->second;
        if (auto it = files_.find(path); it != files_.end()) file = it->second;
      }
      if (file) {
        std::ifstream in(*file, std::ios::binary);
        std::vector<char> chunk(1 << 16);
        for (bool open = true; open && in;) {
          in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
          const std::size_t got = static_cast<std::size_t>(in.gcount());
          // On the first pass `response` still holds the head, so the head and the first chunk go
          // out together. Later passes send just the chunk.
          response.append(chunk.data(), got);
          for (std::size_t sent = 0; open && sent < response.size();) {
            // MSG_NOSIGNAL turns a connection closed by the client into an error return; without
            // it SIGPIPE would end the whole test process.
            ssize_t n = ::send(c, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            open = n > 0;
            if (open) sent += static_cast<std::size_t>(n);
          }
          // Emptied after each chunk, which also leaves nothing for the general send loop below to
          // repeat.
          response.clear();
        }
      }
      for (std::size_t sent = 0; sent < response.size();) {
        // With a pause of 200 ms, two bytes at a time make about 10 bytes a second.
        const std::size_t chunk = pause ? std::min<std::size_t>(2, response.size() - sent)
                                        : response.size() - sent;
        ssize_t n = ::send(c, response.data() + sent, chunk, MSG_NOSIGNAL);
        // A client that gives up on a slow response ends the loop here, so the server is free for
        // the next request.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
        if (pause) std::this_thread::sleep_for(*pause);  // the server's own pace
      }
      ::shutdown(c, SHUT_WR);
      // After the end of the response is signalled, whatever the client still sends is read until
      // it closes or stays silent for 2 seconds. Closing a socket with unread input can reset the
      // connection and cost the client the end of the response.
      pollfd p{c, POLLIN, 0};
      while (::poll(&p, 1, 2000) > 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;  // guards routes_, trickled_ and files_
  // Whole responses by request path, or just the head where files_ has an entry for the same path.
  std::map<std::string, std::string> routes_;
  // Paths whose response is sent slowly, with the wait after each two bytes.
  std::map<std::string, std::chrono::milliseconds> trickled_;
  std::map<std::string, fs::path> files_;
};

// From the manifest to the files in place: a signed pax package whose folder name is longer than
// a tar header holds, and a package answered with a length that is not a number.
class UpdaterInstall : public Minisign {
 protected:
  void SetUp() override {
    // Must come first: it makes the keys and writes the plain-text "package" that the archive
    // below then replaces.
    Minisign::SetUp();
    fs::path src = dir.path() / "src";
    write_file(src / "wendro", "new program");
    fs::permissions(src / "wendro", fs::perms(0755));
    write_file(src / folder / "file.txt", "deep");
    // Written under the name sign() works on, so the signature in the manifest covers this
    // archive.
    ASSERT_EQ(run("tar --format=pax -C " + src.string() + " -czf " + (dir.path() / "package").string() +
                  " wendro " + folder + "/file.txt"),
              0);
    package = read_file(dir.path() / "package");
    // The package's own path is left unanswered here; each test decides how the server delivers
    // it.
    server.answer("/latest.json",
                  UpdateServer::ok(Json{{"version", "0.3.5"},
                                        {"url", server.url("/package.tar.gz")},
                                        {"signature", sign("a")}}
                                       .dump()));
    write_file(program / "wendro", "old program");
  }
  // Reads the key and the server's address at the time of the call. Each call gives a new Updater,
  // which has to run check() before it can install.
  Updater updater() {
    return Updater({.manifest_url = server.url("/latest.json"),
                    .pubkey = read_file(dir.path() / "a.pub"),
                    .current_version = "0.3.4",
                    .program_dir = program});
  }
  const std::string folder = std::string(120, 'd');
  std::string package;
  UpdateServer server;
  // Built from `dir`, which belongs to the base class and therefore already exists here.
  fs::path program = dir.path() / "program";
};

TEST_F(UpdaterInstall, APaxPackageInstallsUnderItsFullNames) {
  server.answer("/package.tar.gz", UpdateServer::ok(package));
  Updater u = updater();
  auto release = u.check();
  ASSERT_TRUE(release.ok()) << release.error();
  // A null result would mean that no newer release exists; 0.3.5 is offered against the current
  // 0.3.4.
  ASSERT_FALSE(release->is_null());
  std::vector<std::string> events;
  std::uint64_t received = 0;
  // The id comes from the result of check() on the same Updater, so the two calls belong together
  // and in this order.
  Status s = u.download_and_install((*release)["rid"], [&](const Json& m) {
    events.push_back(m["event"]);
    if (m["event"] == "Started") {
      EXPECT_EQ(m["data"]["contentLength"], package.size());
    }
    // Each event reports the size of its own chunk and not a running total, so the sum has to
    // equal the compressed package.
    if (m["event"] == "Progress") received += m["data"]["chunkLength"].get<std::uint64_t>();
  });
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(events.front(), "Started");
  EXPECT_EQ(events.back(), "Finished");
  EXPECT_EQ(received, package.size());
  EXPECT_EQ(read_file(program / "wendro"), "new program");
  // The long folder name must survive the pax header, the staging and the final rename
  // unshortened.
  EXPECT_EQ(read_file(program / folder / "file.txt"), "deep");
}

TEST_F(UpdaterInstall, ALengthThatIsNotANumberIsRefused) {
  // The body is the properly signed package, so the malformed header is the one reason to refuse
  // it. A lenient parser would read 12 from "12abc".
  server.answer("/package.tar.gz", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\nConnection: close\r\n\r\n" + package);
  Updater u = updater();
  auto release = u.check();
  ASSERT_TRUE(release.ok()) << release.error();
  Status s = u.download_and_install((*release)["rid"], [](const Json&) {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to fetch " + server.url("/package.tar.gz") +
                           ": invalid Content-Length \"12abc\"");
  // The refusal must come before anything in the program's directory is replaced.
  EXPECT_EQ(read_file(program / "wendro"), "old program");
}

// The manifest's fetch: a redirect is followed to the manifest, and a refused status, a loop, a hop
// to another machine over plain http and a manifest past its bound each fail with their cause.
TEST(UpdaterFetch, RedirectsStatusesAndBoundsOfTheManifest) {
  UpdateServer server;
  auto redirect = [](const std::string& to) {
    return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  };
  // 1536 KiB is 1572864 bytes, half as much again as the bound of 1048576.
  const std::string big(1536 * 1024, ' ');
  server.answer("/moved", redirect("/latest.json"));
  server.answer("/latest.json", UpdateServer::ok(R"({"version":"0.3.4"})"));
  server.answer("/gone", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  server.answer("/loop", redirect("/loop"));
  server.answer("/away", redirect("http://192.0.2.1/latest.json"));
  // This head already announces 2097152 bytes, twice the bound. The next route announces no
  // length, so there the excess can be noticed just by counting what arrives.
  server.answer("/announced", "HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\nConnection: close\r\n\r\n" + big);
  server.answer("/unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big);
  // The errors are compared whole. Those for a status, a loop or a size name the address first
  // asked for, while the refused hop names the address it was redirected to.
  struct Case {
    const char* path;
    std::string error;  // empty: no newer release
  } cases[] = {
      {"/moved", ""},
      {"/gone", "Failed to fetch " + server.url("/gone") + ": HTTP status 404"},
      {"/loop", "Failed to fetch " + server.url("/loop") + ": too many redirects"},
      {"/away",
       "The update address http://192.0.2.1/latest.json is refused: plain http is allowed for "
       "loopback addresses only"},
      {"/announced", "The update at " + server.url("/announced") + " is larger than 1048576 bytes"},
      {"/unannounced", "The update at " + server.url("/unannounced") + " is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The redirected manifest offers the version already installed, so success shows as a null
    // release. The program directory does not exist, and check() has to manage without it.
    Updater u({.manifest_url = server.url(c.path), .pubkey = "", .current_version = "0.3.4",
               .program_dir = "/nonexistent"});
    auto r = u.check();
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_TRUE(r->is_null());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// The resident memory the process has used at most since the last reset_peak().
std::size_t peak_kib() {
  // A line looks like "VmHWM:    5120 kB". Dropping the six characters of the label leaves a
  // number that stoul reads past the blanks and up to the unit, here 5120.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  return 0;
}
// The same reading of the current resident size, which serves as the baseline for the peak.
std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  return 0;
}
// On Linux, writing 5 to this file lowers the recorded peak to the present resident size. Without
// it, a higher peak from an earlier test would be measured.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The package was held in memory twice (downloaded, then unpacked) before its signature was
// checked: a 1.9 GB one took 2 GB. Now it goes to a file and is unpacked from there, so a package
// of 96 MB installs within a few MB of buffers.
TEST_F(UpdaterInstall, ALargePackageInstallsWithinAFixedMemoryBound) {
  fs::path src = dir.path() / "big";
  write_file(src / "wendro", "new program");
  fs::permissions(src / "wendro", fs::perms(0755));
  // 96 x 1024 x 1024 bytes. Random data hardly compresses, so the download is about as large as
  // the unpacked file and both stages are put to the test.
  ASSERT_EQ(run("head -c 100663296 /dev/urandom > " + (src / "blob").string()), 0);
  ASSERT_EQ(run("tar -C " + src.string() + " -czf " + (dir.path() / "package").string() +
                " wendro blob"),
            0);
  // Signed again because the archive has just been replaced; the signature made in SetUp covers
  // the earlier one.
  const std::string signature = sign("a");
  // Served from disk because the server runs in the test's own process, where a response held in
  // memory would count towards the measured peak.
  server.answer_file("/big.tar.gz", dir.path() / "package");
  server.answer("/latest.json", UpdateServer::ok(Json{{"version", "0.3.5"},
                                                      {"url", server.url("/big.tar.gz")},
                                                      {"signature", signature}}
                                                     .dump()));
  Updater u = updater();
  auto release = u.check();
  ASSERT_TRUE(release.ok()) << release.error();
  // Reset after the check and right before the install, so that the preparations do not enter the
  // measurement.
  reset_peak();
  const std::size_t before = resident_kib();
  Status s = u.download_and_install((*release)["rid"], [](const Json&) {});
  ASSERT_TRUE(s.ok()) << s.error();
  const std::size_t grew = peak_kib() - before;
  // 24 x 1024 KiB is 24 MiB, a quarter of the package, so holding it in memory even once would
  // break the bound.
  EXPECT_LT(grew, 24u * 1024) << "KiB above the resident memory before the install";
  EXPECT_EQ(fs::file_size(program / "blob"), 100663296u);
  EXPECT_EQ(read_file(program / "wendro"), "new program");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(program)) names.push_back(e.path().filename());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("wendro", "blob"));
}

// A manifest sent at a few bytes a second kept the check waiting for minutes, and later checks
// queued behind it: its whole fetch now has a bound (shortened here), and a package slower than
// the floor of a real network ends too, each with its cause.
TEST_F(UpdaterInstall, ATricklingServerEndsInABoundedTime) {
  // The signature is genuine, so in the second half the speed of the download is the one thing
  // wrong with this release.
  const std::string manifest = Json{{"version", "0.3.5"},
                                    {"url", server.url("/slow-package.tar.gz")},
                                    {"signature", sign("a")}}
                                   .dump();
  server.trickle("/slow.json", UpdateServer::ok(manifest), std::chrono::milliseconds(200));
  UpdaterOptions o{.manifest_url = server.url("/slow.json"),
                   .pubkey = read_file(dir.path() / "a.pub"),
                   .current_version = "0.3.4",
                   .program_dir = program};
  // At about 10 bytes a second roughly 16 bytes arrive in 1.5 s, not even the whole status line.
  // Data does keep coming, though, so a limit on silence alone would not end this fetch.
  o.manifest_time = std::chrono::milliseconds(1500);
  // The trickled package runs at about 10 bytes a second, far below this floor, and the one-second
  // window lets the test see the verdict soon.
  o.package_min_bytes_per_second = 1024;
  o.package_rate_window = std::chrono::seconds(1);
  auto start = std::chrono::steady_clock::now();
  auto r = Updater(o).check();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to fetch " + server.url("/slow.json") +
                           ": the answer did not arrive whole within 1.5 s");
  // Much looser than the 1.5 s limit, to allow for a loaded machine while still catching a fetch
  // that runs on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  server.trickle("/slow-package.tar.gz", UpdateServer::ok(package), std::chrono::milliseconds(200));
  // The same manifest is now answered at full speed, so check() succeeds and the slow package is
  // what the second half tests.
  server.answer("/latest.json", UpdateServer::ok(manifest));
  o.manifest_url = server.url("/latest.json");
  Updater u(o);
  auto release = u.check();
  ASSERT_TRUE(release.ok()) << release.error();
  Status s = u.download_and_install((*release)["rid"], [](const Json&) {});
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error(), HasSubstr("Failed to fetch " + server.url("/slow-package.tar.gz") +
                                   ": Operation too slow"));
  EXPECT_EQ(read_file(program / "wendro"), "old program");
}

// ---------------------------------------------------------------- addresses

TEST(UpdaterAddress, FetchesOverHttpsOrFromThisMachineOnly) {
  // Plain http is accepted for loopback in its numeric, named and bracketed IPv6 forms. A host
  // name that merely begins like the loopback address is refused, so comparing a prefix would not
  // do; a private network address is refused too, as are other schemes.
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
  // check_update_url gives something that tests true when it refuses an address, hence the
  // negation.
  for (const auto& c : cases) EXPECT_EQ(!check_update_url(c.url), c.allowed) << c.url;
}

TEST(UpdaterAddress, ARefusedManifestAddressIsAnError) {
  // The refusal concerns the address itself, as the expected message says, so the test does not
  // depend on a server answering there.
  Updater u({.manifest_url = "http://example.com/latest.json", .pubkey = "", .current_version = "0.3.4",
             .program_dir = "/nonexistent"});
  auto r = u.check();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("plain http is allowed for loopback addresses only"));
  // The failed check recorded no release, so an id made up by the caller must be turned down and
  // not start a download.
  EXPECT_THAT(u.download_and_install(1, [](const Json&) {}).error(), HasSubstr("No such update"));
}

}  // namespace
}  // namespace wendro::updater
