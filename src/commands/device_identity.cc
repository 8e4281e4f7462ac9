#include "commands/device_identity.h"

#include <sodium.h>

#include <stdexcept>

#include "platform/base64.h"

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
  pair.public_key = platform::base64_encode(pk);
  pair.private_key = platform::base64_encode(seed);
  sodium_memzero(seed, sizeof seed);
  sodium_memzero(sk, sizeof sk);
  return pair;
}

}  // namespace lark::commands
