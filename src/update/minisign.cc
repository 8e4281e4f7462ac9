/*
 * Decodes minisign public keys and signature files and checks Ed25519 signatures with libsodium.
 * Key and signature both arrive as base64 of the file text, so decode_base64 runs once on the
 * whole text and again on each payload line. verify_signature and verify_file keep one order.
 * First they parse the signature, then check the key id and the global signature over the trusted
 * comment, then check the file signature over the data itself ("Ed") or its BLAKE2b-512 digest
 * ("ED"). verify_file hashes prehashed files in 64 KiB pieces and reads legacy ones whole, only up
 * to kLegacySignatureLimit.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace lark::update {
namespace {

constexpr std::string_view kVerificationFailed = "The signature verification failed";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

/// Splits a file's text into lines, accepting "\n" and "\r\n" endings.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Blank lines in the middle are kept as empty entries, but a final newline adds none: "a\r\nb\n"
  // gives "a" and "b", and an empty text gives no lines.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool init_sodium() {
  // The function-local static runs sodium_init once per process, even with several threads; a
  // failed start is remembered, so every later call also returns false.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  // Started here as well, since parse_public_key reaches libsodium only through this function.
  if (!init_sodium()) return fail("The signature library could not be started");
  // libsodium's decoder reads some bytes outside the alphabet as digits.
  const bool alphabet = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
  if (!alphabet) return fail("invalid base64 text");
  // Each four characters decode to at most three bytes, plus three bytes of room for a partial
  // group: 8 characters get a 9-byte buffer, and the resize below trims it to what was decoded.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, and the decoder must consume the whole text: input it stops short
  // of is a failure, not a silently shorter result.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("invalid base64 text");
  }
  out.resize(length);
  return out;
}

Result<MinisignKey> parse_public_key(std::string_view encoded) {
  auto file = decode_base64(encoded);
  if (!file) return fail("failed to decode the public key: " + file.error());
  auto lines = lines_of(file.value());
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) {
    return fail("failed to decode the public key: it is not a minisign public key file");
  }
  auto raw = decode_base64(lines[1]);
  if (!raw) return fail("failed to decode the public key: " + raw.error());
  const std::string& bytes = raw.value();
  // Two algorithm bytes, an 8-byte key id and a 32-byte key make 42; only "Ed" is taken.
  if (bytes.size() != 42 || bytes.compare(0, 2, "Ed") != 0) {
    return fail("failed to decode the public key: unsupported key type or length");
  }
  MinisignKey key;
  std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(key.public_key.data(), bytes.data() + 10, 32);
  return key;
}

Result<SignatureFile> parse_signature(std::string_view signature) {
  if (!init_sodium()) return fail("The signature library could not be started");
  auto file = decode_base64(signature);
  if (!file) return fail("failed to decode base64 signature: " + file.error());
  auto lines = lines_of(file.value());
  // Four lines in the order comment, signature line, trusted comment, global signature; any
  // further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix)) {
    return fail("failed to decode the signature: it is not a minisign signature file");
  }
  auto sig_line = decode_base64(lines[1]);
  // 74 bytes: two algorithm bytes, the 8-byte key id and the 64-byte signature.
  if (!sig_line || sig_line.value().size() != 74) return fail("failed to decode the signature: bad signature line");
  const std::string& sig = sig_line.value();
  SignatureFile out;
  out.prehashed = sig.compare(0, 2, "ED") == 0;
  if (!out.prehashed && sig.compare(0, 2, "Ed") != 0) return fail("failed to decode the signature: unsupported algorithm");
  std::memcpy(out.key_id.data(), sig.data() + 2, 8);
  std::memcpy(out.signature.data(), sig.data() + 10, 64);
  auto global = decode_base64(lines[3]);
  if (!global || global.value().size() != crypto_sign_BYTES) {
    return fail("failed to decode the signature: bad global signature");
  }
  std::memcpy(out.global_signature.data(), global.value().data(), 64);
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  return out;
}

namespace {

/// The key id and the global signature: the trusted comment is covered by
/// the global signature, over the file's signature followed by the comment.
Result<void> verify_envelope(const SignatureFile& sig, const MinisignKey& key) {
  // Compared first, so signing with another key gets its own message instead of the generic
  // failure.
  if (sig.key_id != key.key_id) {
    return fail(std::string(kVerificationFailed) + ": the package was signed with a different key");
  }
  // The signed bytes are the 64-byte file signature followed by the comment's bytes, e.g. 65 bytes
  // for a one-character comment, so a changed comment fails here.
  std::vector<unsigned char> covered(sig.signature.begin(), sig.signature.end());
  covered.insert(covered.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), covered.data(), covered.size(), key.public_key.data()) !=
      0) {
    return fail(std::string(kVerificationFailed));
  }
  return {};
}

Result<std::string> verify_message(const SignatureFile& sig, std::span<const unsigned char> message,
                                   const MinisignKey& key) {
  // message is the data itself for the legacy form or its 64-byte digest for the prehashed one;
  // the comment is returned only after both checks pass.
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.public_key.data()) != 0) {
    return fail(std::string(kVerificationFailed));
  }
  return sig.trusted_comment;
}

}  // namespace

Result<std::string> verify_signature(std::span<const unsigned char> data, std::string_view signature,
                                     const MinisignKey& key) {
  auto sig = parse_signature(signature);
  if (!sig) return fail(sig.error());
  if (auto envelope = verify_envelope(sig.value(), key); !envelope) return fail(envelope.error());
  if (!sig.value().prehashed) return verify_message(sig.value(), data, key);
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
  return verify_message(sig.value(), digest, key);
}

Result<std::string> verify_file(const std::filesystem::path& file, std::string_view signature,
                                const MinisignKey& key) {
  auto sig = parse_signature(signature);
  if (!sig) return fail(sig.error());
  if (auto envelope = verify_envelope(sig.value(), key); !envelope) return fail(envelope.error());
  // Opened only after the envelope passed, so a wrong key or comment fails without reading the
  // file.
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("Couldn't read the downloaded update: " + file.string());
  if (!sig.value().prehashed) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // A size that cannot be read gets the same refusal as one over the limit.
    if (ec || size > kLegacySignatureLimit) {
      return fail(std::string("The update's signature is of the legacy kind, which Lark accepts only for packages "
                              "up to 64 MiB."));
    }
    std::vector<unsigned char> whole(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(whole.data()), static_cast<std::streamsize>(whole.size()))) {
      return fail("Couldn't read the downloaded update: " + file.string());
    }
    return verify_message(sig.value(), whole, key);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> piece(std::size_t(1) << 16);
  // The final short read still hashes gcount() bytes; reaching the end sets failbit and ends the
  // loop, so only badbit below marks a read error.
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return fail("Couldn't read the downloaded update: " + file.string());
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  return verify_message(sig.value(), digest, key);
}

}  // namespace lark::update
