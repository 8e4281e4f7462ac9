#pragma once
// Release signing for the update tests: a throw-away minisign key pair, and
// signature files made with it the way the release side makes them.

#include <sodium.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "update/minisign.h"

namespace lark::update::testing {

class TestSigner {
 public:
  explicit TestSigner(unsigned char id_byte = 0x42) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    crypto_sign_keypair(public_key_, secret_key_);
    for (auto& b : key_id_) b = id_byte;
  }

  /// The configured-key form: base64 of the key file's text.
  std::string public_key_setting() const {
    std::vector<unsigned char> raw = {'E', 'd'};
    raw.insert(raw.end(), key_id_, key_id_ + 8);
    raw.insert(raw.end(), public_key_, public_key_ + 32);
    std::string file = "untrusted comment: minisign public key: 4242424242424242\n" + platform::base64_encode(raw) + "\n";
    return platform::base64_encode({reinterpret_cast<const unsigned char*>(file.data()), file.size()});
  }

  /// The manifest's "signature": base64 of the signature file's text.
  /// `prehashed` signs the BLAKE2b-512 digest ("ED"), otherwise the data ("Ed").
  std::string sign(const std::vector<unsigned char>& data, bool prehashed = true,
                   const std::string& trusted = "timestamp:1765000000\tfile:lark") const {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    unsigned char signature[crypto_sign_BYTES];
    if (prehashed) crypto_sign_detached(signature, nullptr, digest, sizeof digest, secret_key_);
    else crypto_sign_detached(signature, nullptr, data.data(), data.size(), secret_key_);
    std::vector<unsigned char> line = {'E', prehashed ? static_cast<unsigned char>('D') : static_cast<unsigned char>('d')};
    line.insert(line.end(), key_id_, key_id_ + 8);
    line.insert(line.end(), signature, signature + sizeof signature);
    std::vector<unsigned char> covered(signature, signature + sizeof signature);
    covered.insert(covered.end(), trusted.begin(), trusted.end());
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, covered.data(), covered.size(), secret_key_);
    std::string file = "untrusted comment: signature from minisign secret key\n" + platform::base64_encode(line) +
                       "\ntrusted comment: " + trusted + "\n" + platform::base64_encode({global, sizeof global}) + "\n";
    return platform::base64_encode({reinterpret_cast<const unsigned char*>(file.data()), file.size()});
  }

 private:
  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
  unsigned char key_id_[8];
};

/// The trusted comment the release tool signs with.
inline std::string release_comment(const std::string& version, const std::string& file_name) {
  return "lark " + version + " " + file_name;
}

/// Text of a signature file, decoded, so a test can tamper with one line.
inline std::string decoded(const std::string& setting) { return decode_base64(setting).value(); }
inline std::string encoded(const std::string& text) {
  return platform::base64_encode({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

}  // namespace lark::update::testing
