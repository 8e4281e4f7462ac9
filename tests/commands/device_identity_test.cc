// Device keys: RFC 8032 derivation, base64 form, a failing random source.

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>

#include "commands/device_identity.h"
#include "fakes/fakes.h"

namespace lark::commands {
namespace {

// Reads the first 64 hex characters, two per byte, into 32 bytes. std::stoi throws on a non-hex
// pair.
std::array<unsigned char, 32> from_hex(const std::string& hex) {
  std::array<unsigned char, 32> out{};
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

// A buffer as long as the input always holds the decoded bytes, since base64 decodes shorter. On a
// decode error the result is empty, otherwise it is cut to the decoded length.
std::vector<unsigned char> from_base64(const std::string& b64) {
  std::vector<unsigned char> out(b64.size());
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), b64.c_str(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(len);
  return out;
}

TEST(DeviceKeys, Rfc8032TestVectors) {
  // RFC 8032, section 7.1: TEST 1, 2, 3 and SHA(abc).
  const struct {
    const char* secret;
    const char* public_key;
  } vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
      {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf"},
  };
  // The function must derive each published public key from its published secret.
  for (const auto& v : vectors) EXPECT_EQ(ed25519_public_key(from_hex(v.secret)), from_hex(v.public_key)) << v.secret;
}

// Uses the real system random source, so this checks the format and that the pair works, not fixed
// bytes.
TEST(DeviceKeys, PairDecodesSignsAndVerifies) {
  auto random = platform::make_system_random();
  auto pair = generate_device_keypair(*random);
  ASSERT_TRUE(pair);
  for (const std::string* s : {&pair.value().public_key, &pair.value().private_key}) {
    EXPECT_EQ(s->size(), 44u);
    EXPECT_EQ(s->back(), '=');
    // Only the standard base64 alphabet with padding is allowed; URL-safe characters would fail
    // this.
    EXPECT_EQ(s->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), std::string::npos);
  }
  auto seed = from_base64(pair.value().private_key);
  auto pub = from_base64(pair.value().public_key);
  ASSERT_EQ(seed.size(), 32u);
  ASSERT_EQ(pub.size(), 32u);
  std::array<unsigned char, 32> seed_arr{};
  std::copy(seed.begin(), seed.end(), seed_arr.begin());
  // Rederiving from the decoded seed must reproduce the public key sent in the reply.
  auto derived = ed25519_public_key(seed_arr);
  EXPECT_TRUE(std::equal(derived.begin(), derived.end(), pub.begin()));

  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // libsodium expands the same 32-byte seed into a full signing key, so a signature made with it
  // should verify against the reply's public key.
  crypto_sign_seed_keypair(pk, sk, seed.data());
  const unsigned char message[] = "pair with this host";
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, message, sizeof message, sk);
  EXPECT_EQ(crypto_sign_verify_detached(sig, message, sizeof message, pub.data()), 0);
  // Flipping one bit of the signature must make verification fail, so the earlier pass is not
  // trivial.
  sig[0] ^= 1;
  EXPECT_NE(crypto_sign_verify_detached(sig, message, sizeof message, pub.data()), 0);
}

// Two pairs from the same source must differ in both halves.
TEST(DeviceKeys, TwoCallsGiveTwoPairs) {
  auto random = platform::make_system_random();
  auto a = generate_device_keypair(*random);
  auto b = generate_device_keypair(*random);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.value().private_key, b.value().private_key);
  EXPECT_NE(a.value().public_key, b.value().public_key);
}

TEST(DeviceKeys, FailingRandomSourceNeverYieldsAKey) {
  // A source that fails after writing part of the seed, and one that writes nothing.
  for (std::size_t written : {1u, 0u}) {
    testing::CountingRandom source(7);
    source.fail_after = written;
    auto r = generate_device_keypair(source);
    ASSERT_FALSE(r);
    // Both a partly written seed and an empty one give the fixed random-failure error, never a
    // key.
    EXPECT_EQ(r.error(), kRandomFailure);
  }
}

}  // namespace
}  // namespace lark::commands
