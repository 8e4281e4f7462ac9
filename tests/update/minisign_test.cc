// Release signatures: what verifies, and every way a package or its signature
// file can be wrong.

#include <gtest/gtest.h>

#include "signing.h"
#include "update/minisign.h"

namespace lark::update {
namespace {

using testing::decoded;
using testing::encoded;
using testing::TestSigner;

const std::vector<unsigned char> kPackage = {0x7F, 'E', 'L', 'F', 1, 2, 3, 4, 5};

TEST(Minisign, VerifiesBothSignatureForms) {
  TestSigner signer;
  auto key = parse_public_key(signer.public_key_setting());
  ASSERT_TRUE(key) << key.error();
  for (bool prehashed : {true, false}) {
    auto verified = verify_signature(kPackage, signer.sign(kPackage, prehashed), key.value());
    EXPECT_TRUE(verified) << (prehashed ? "ED: " : "Ed: ") << verified.error();
  }
}

TEST(Minisign, RefusesWhatDoesNotMatch) {
  TestSigner signer;
  TestSigner other(0x42);  // same key id, different key
  TestSigner other_id(0x17);
  auto key = parse_public_key(signer.public_key_setting()).value();
  auto changed = kPackage;
  changed.back() ^= 1;
  std::string good = decoded(signer.sign(kPackage));
  std::string forged_comment = good;
  forged_comment.replace(forged_comment.find("timestamp:"), 10, "timestamp+");

  const struct {
    const char* name;
    std::vector<unsigned char> data;
    std::string signature;
    std::string expected_prefix;
  } cases[] = {
      {"one byte changed", changed, signer.sign(kPackage), "The signature verification failed"},
      {"signed by another key", kPackage, other.sign(kPackage), "The signature verification failed"},
      {"another key id", kPackage, other_id.sign(kPackage), "The signature verification failed"},
      {"trusted comment changed", kPackage, encoded(forged_comment), "The signature verification failed"},
      {"not base64", kPackage, "%%%", "failed to decode base64 signature"},
      {"not a signature file", kPackage, encoded("hello\n"), "failed to decode the signature"},
      {"empty", kPackage, "", "failed to decode the signature"},
  };
  for (const auto& c : cases) {
    auto verified = verify_signature(c.data, c.signature, key);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error().rfind(c.expected_prefix, 0), 0u) << c.name << ": " << verified.error();
  }
}

TEST(Minisign, PublicKeyForms) {
  TestSigner signer;
  std::string file = decoded(signer.public_key_setting());
  EXPECT_TRUE(parse_public_key(encoded(file)));
  // CRLF line ends are read too.
  std::string crlf = file;
  crlf.insert(crlf.find('\n'), "\r");
  EXPECT_TRUE(parse_public_key(encoded(crlf)));
  for (const std::string& bad : {std::string("RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"),
                                 encoded("untrusted comment: x\nAAAA\n"), encoded("no comment\n" + file), std::string()}) {
    auto key = parse_public_key(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error().rfind("failed to decode the public key", 0), 0u) << key.error();
  }
}

}  // namespace
}  // namespace lark::update
