#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace lark::update {
namespace {

constexpr std::string_view kVerificationFailed = "The signature verification failed";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

/// Splits a file's text into lines, accepting "\n" and "\r\n" endings.
std::vector<std::string_view> lines_of(std::string_view text) {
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
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!init_sodium()) return fail("The signature library could not be started");
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("invalid base64 text");
  }
  out.resize(length);
  return out;
}

std::string encode_base64(std::span<const unsigned char> bytes) {
  init_sodium();
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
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
  if (bytes.size() != 42 || bytes.compare(0, 2, "Ed") != 0) {
    return fail("failed to decode the public key: unsupported key type or length");
  }
  MinisignKey key;
  std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(key.public_key.data(), bytes.data() + 10, 32);
  return key;
}

Result<void> verify_signature(std::span<const unsigned char> data, std::string_view signature, const MinisignKey& key) {
  if (!init_sodium()) return fail("The signature library could not be started");
  auto file = decode_base64(signature);
  if (!file) return fail("failed to decode base64 signature: " + file.error());
  auto lines = lines_of(file.value());
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix)) {
    return fail("failed to decode the signature: it is not a minisign signature file");
  }
  auto sig_line = decode_base64(lines[1]);
  if (!sig_line || sig_line.value().size() != 74) return fail("failed to decode the signature: bad signature line");
  const std::string& sig = sig_line.value();
  const bool prehashed = sig.compare(0, 2, "ED") == 0;
  if (!prehashed && sig.compare(0, 2, "Ed") != 0) return fail("failed to decode the signature: unsupported algorithm");
  if (std::memcmp(sig.data() + 2, key.key_id.data(), 8) != 0) {
    return fail(std::string(kVerificationFailed) + ": the package was signed with a different key");
  }
  auto global = decode_base64(lines[3]);
  if (!global || global.value().size() != crypto_sign_BYTES) return fail("failed to decode the signature: bad global signature");

  const auto* signature_bytes = reinterpret_cast<const unsigned char*>(sig.data() + 10);
  bool valid;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    valid = crypto_sign_verify_detached(signature_bytes, digest, sizeof digest, key.public_key.data()) == 0;
  } else {
    valid = crypto_sign_verify_detached(signature_bytes, data.data(), data.size(), key.public_key.data()) == 0;
  }
  if (!valid) return fail(std::string(kVerificationFailed));

  // The trusted comment is covered by the global signature, over the file's
  // signature followed by the comment's text.
  std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  std::vector<unsigned char> covered(signature_bytes, signature_bytes + crypto_sign_BYTES);
  covered.insert(covered.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.value().data()), covered.data(),
                                  covered.size(), key.public_key.data()) != 0) {
    return fail(std::string(kVerificationFailed));
  }
  return {};
}

}  // namespace lark::update
