#include "commands/device_identity.h"

#include <sodium.h>

#include <stdexcept>

namespace lark::commands {
namespace {

void ensure_sodium() {
  // sodium_init is thread-safe and idempotent; a failure means no usable crypto.
  if (sodium_init() < 0) throw std::runtime_error("the cryptography library could not start");
}

}  // namespace

DeviceKeyPair::~DeviceKeyPair() {
  sodium_memzero(private_key.data(), private_key.capacity());
}

std::string base64_standard(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the encoder's terminating zero
  return out;
}

std::array<unsigned char, 32> ed25519_public_key(const std::array<unsigned char, 32>& seed) {
  ensure_sodium();
  std::array<unsigned char, 32> pk{};
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk.data(), sk, seed.data());
  sodium_memzero(sk, sizeof sk);
  return pk;
}

Result<DeviceKeyPair> generate_device_keypair(platform::RandomSource& random) {
  ensure_sodium();
  unsigned char seed[crypto_sign_SEEDBYTES];
  // A source that claims success must still have written every byte; start
  // from zeros so a partial fill never leaves stack contents in the seed.
  sodium_memzero(seed, sizeof seed);
  if (!random.fill(seed, sizeof seed)) {
    sodium_memzero(seed, sizeof seed);
    return fail(std::string(kRandomFailure));
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  // The secret key holds the seed and, while it is derived, the SHA-512 digest.
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed);
  DeviceKeyPair pair;
  pair.public_key = base64_standard(pk, sizeof pk);
  pair.private_key = base64_standard(seed, sizeof seed);
  sodium_memzero(seed, sizeof seed);
  sodium_memzero(sk, sizeof sk);
  return pair;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned cp;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

std::string device_name(const platform::Environment& env) {
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    if (auto v = env.get(var); v && is_valid_utf8(*v)) return *v;
  }
  if (auto h = env.host_name(); h && is_valid_utf8(*h)) return *h;
  return std::string(platform::fallback_computer_name());
}

}  // namespace lark::commands
