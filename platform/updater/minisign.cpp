/*
 * Checks that an update package carries a valid minisign signature from the holder of a given
 * public key. Both text files take the same path: file_text yields the plain text, lines_of cuts
 * it into lines, and base64_decode turns the key and signature lines into fixed binary layouts.
 * The in-memory and the on-disk check share verify_with, which judges the signature file and calls
 * back for the package bytes. The key id is compared first, then the package signature, then the
 * signature over the trusted comment, and the first failure ends the check with its own message.
 */
#include "platform/updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace wendro::updater {
namespace {

// Lines without their trailing "\r"; empty lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the caller's string has to outlive them. "a\r\n\r\nb" gives
  // "a" and "b"; a last line without a newline still counts.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The configuration keeps both files Base64-encoded; a file given as it is starts with its
// comment line.
std::optional<std::string> file_text(std::string_view text) {
  // Leading blanks go first so that the comment prefix can be recognised. Trailing ones matter
  // just for Base64, where base64_decode would reject them.
  std::string_view trimmed = text;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\n')) trimmed.remove_prefix(1);
  if (trimmed.starts_with("untrusted comment:")) return std::string(trimmed);
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
    trimmed.remove_suffix(1);
  return base64_decode(trimmed);
}

// The static runs sodium_init once even when threads arrive together. It returns 1 when the
// library was already initialised, so failure is just a negative value.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Room for the largest result: 56 characters reserve 45 bytes, of which a public key line fills
  // 42. The resize below cuts the rest.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // With an end pointer given, the decoder stops at a foreign character without failing, so the
  // text is valid just when the end reached is the end of the input.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

Result<MinisignPublicKey> parse_public_key(std::string_view text) {
  auto file = file_text(text);
  if (!file) return err("the update public key is not valid Base64");
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
    return err("the update public key is not a minisign public key");
  auto raw = base64_decode(lines[1]);
  // The layout is 2 bytes of algorithm, 8 of key id and 32 of Ed25519 key, 42 in all. The exact
  // size makes the two copies below stay in bounds.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return err("the update public key is not a minisign Ed25519 key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

namespace {

// Checks the signature file; `matches` tells whether the package verifies under the signature
// (prehashed: over the package's BLAKE2b-512 hash): 0 when it does, kUnreadable when the package
// could not be read, anything else when it does not.
constexpr int kUnreadable = 2;
using MessageCheck = std::function<int(bool prehashed, const unsigned char* signature)>;

Status verify_with(std::string_view signature_text, const MinisignPublicKey& key,
                   const MessageCheck& matches) {
  if (!sodium_ready()) return err("the signature library could not start");
  auto file = file_text(signature_text);
  if (!file) return err("the update signature is not valid Base64");
  auto lines = lines_of(*file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The prefix includes its trailing space, because the signed text starts right after it.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrusted))
    return err("the update signature is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74, so the 64 bytes from offset 10
  // are present.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
    return err("the update signature is not a minisign Ed25519 signature");
  // Comparing ids first tells a wrong key apart from a changed package.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return err("the update was signed with another key");
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  // "ED" signs the BLAKE2b-512 hash of the file, "Ed" (legacy) the file itself.
  const int bad = matches((*sig)[1] == 'D', signature);
  // kUnreadable is 2 and libsodium's check returns 0 or -1, so the two outcomes cannot be
  // confused.
  if (bad == kUnreadable) return err("the update package could not be read to check its signature");
  if (bad) return err("the update's signature does not match the package");

  // The trusted comment is signed together with the signature, so it cannot be swapped.
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return err("the update signature's trusted comment has no valid signature");
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix: "trusted comment: wendro 0.3.5" makes 64 + 12 = 76 bytes.
  std::string signed_comment(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  signed_comment += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return err("the update signature's trusted comment does not verify");
  return {};
}

}  // namespace

Status verify_minisign(std::string_view message, std::string_view signature_text,
                       const MinisignPublicKey& key) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  return verify_with(signature_text, key, [&](bool prehashed, const unsigned char* signature) {
    if (!prehashed)
      return crypto_sign_verify_detached(signature, bytes, message.size(), key.key.data());
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes, message.size(), nullptr, 0);
    return crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
  });
}

Status verify_minisign_file(const std::filesystem::path& package, std::string_view signature_text,
                            const MinisignPublicKey& key) {
  return verify_with(signature_text, key, [&](bool prehashed, const unsigned char* signature) {
    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kUnreadable;
    // A failed read or a failed mapping leaves this value in place.
    int result = kUnreadable;
    if (prehashed) {
      // Hashed through one buffer, whatever the package's size.
      crypto_generichash_state state;
      // The length is mixed into BLAKE2b itself, so it must be the same 64 bytes here and in the
      // final call.
      crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
      std::vector<unsigned char> buf(1 << 16);
      ssize_t n;
      while ((n = ::read(fd, buf.data(), buf.size())) > 0)
        crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash_final(&state, hash, sizeof hash);
      // The loop also ends on a read error, with n negative; a hash of part of the file is not
      // compared then.
      if (n == 0) result = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
    } else {
      // A legacy signature covers the bytes themselves, which Ed25519 takes at once: the file is
      // mapped, so its pages stay the file's and not the heap's.
      struct stat st {};
      if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        // mmap refuses a length of zero, hence the size test before it.
        void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
          result = crypto_sign_verify_detached(signature, static_cast<const unsigned char*>(map),
                                               static_cast<unsigned long long>(st.st_size), key.key.data());
          ::munmap(map, static_cast<std::size_t>(st.st_size));
        }
      } else if (st.st_size == 0) {
        result = crypto_sign_verify_detached(signature, nullptr, 0, key.key.data());
      }
    }
    ::close(fd);
    return result;
  });
}

}  // namespace wendro::updater
