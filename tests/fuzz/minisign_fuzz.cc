// Minisign public keys, signature files and their trusted comments. Input:
// the key file's text, the signature file's text, then the signed data
// (parts cut at "\n---\n"). The program is configured with base64 of these
// files; the harness encodes them so that mutations reach the lines inside,
// and also hands the parts over as they are to reach the base64 reader. The
// signature is checked against the fuzz key below, so seeds signed with it
// reach the verification itself.
#include <sodium.h>

#include <array>
#include <string>

#include "fuzz.h"
#include "platform/base64.h"
#include "update/minisign.h"
#include "update/update.h"

namespace {

namespace up = lark::update;

// The seed key of the corpus: Ed25519 from 32 bytes of 0x07, key id 01..08.
up::MinisignKey fuzz_key() {
  std::array<unsigned char, 32> seed;
  seed.fill(7);
  std::array<unsigned char, 64> secret{};
  up::MinisignKey key;
  if (sodium_init() < 0 || crypto_sign_seed_keypair(key.public_key.data(), secret.data(), seed.data()) != 0) {
    std::abort();
  }
  key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  return key;
}

std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const up::MinisignKey key = fuzz_key();
  const auto in = lark::fuzz::parts(lark::fuzz::as_text(data, size), 3);

  const std::string key_setting = lark::platform::base64_encode(bytes_of(in[0]));
  const std::string signature = lark::platform::base64_encode(bytes_of(in[1]));
  (void)up::parse_public_key(in[0]);
  if (const auto read = up::parse_public_key(key_setting)) {
    FUZZ_CHECK(in[0].find('\n') != std::string_view::npos);
  }
  (void)up::parse_signature(in[1]);

  const auto parsed = up::parse_signature(signature);
  const auto verified = up::verify_signature(bytes_of(in[2]), signature, key);
  if (verified) {
    FUZZ_CHECK(parsed.ok());
    FUZZ_CHECK(verified.value() == parsed.value().trusted_comment);
    FUZZ_CHECK(parsed.value().key_id == key.key_id);
  }
  if (parsed) {
    const auto& comment = parsed.value().trusted_comment;
    if (const auto release = up::parse_trusted_comment(comment)) {
      FUZZ_CHECK(!release->file_name.empty());
      FUZZ_CHECK(release->file_name.find('/') == std::string::npos);
      FUZZ_CHECK(up::parse_semver(release->version).has_value());
      // The comment binds the release it names (a name with "?" or "#" is
      // no address's file name, and binds nothing).
      if (release->file_name.find_first_of("?#") == std::string::npos) {
        const std::string url = "https://releases.invalid/" + release->file_name;
        const auto problem = up::binding_problem(comment, release->version, url, "0.0.0", std::nullopt);
        FUZZ_CHECK(!problem || *problem != up::kSignedForOtherFile);
      }
    }
  }

  // Base64: what decodes encodes back to the same text, and any bytes make
  // the round trip.
  if (const auto decoded = up::decode_base64(in[0])) {
    FUZZ_CHECK(lark::platform::base64_encode(bytes_of(decoded.value())) == in[0]);
  }
  const auto again = up::decode_base64(lark::platform::base64_encode(bytes_of(in[2])));
  FUZZ_CHECK(again && again.value() == in[2]);
  return 0;
}
