// Release signatures: what verifies, and every way a package or its signature
// file can be wrong.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fakes/temp_dir.h"
#include "platform/base64.h"
#include "signing.h"
#include "update/minisign.h"

namespace lark::update {
namespace {

using testing::decoded;
using testing::encoded;
using testing::TestSigner;

// The bytes signed in most cases. One test flips the low bit of the last byte to get different
// data.
const std::vector<unsigned char> kPackage = {0x7F, 'E', 'L', 'F', 1, 2, 3, 4, 5};

namespace fs = std::filesystem;

/// A file of the test's own, removed at the end.
class TempFile {
 public:
  // The ofstream is a temporary, so the file is flushed and closed before the constructor returns.
  explicit TempFile(const std::vector<unsigned char>& bytes) {
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  const fs::path& path() const { return path_; }

 private:
  // dir_ is declared before path_ so that it exists when path_ is built from it.
  lark::testing::TempDir dir_{"minisign"};
  fs::path path_ = dir_ / "file";
};

// Both signing forms are checked, prehashed and not. Each must verify the 200000-byte buffer both
// in memory and from a file and return the signed comment text. A signature made for kPackage must
// fail against the file.
TEST(Minisign, VerifiesBothSignatureFormsAndGivesTheTrustedComment) {
  TestSigner signer;
  auto key = parse_public_key(signer.public_key_setting());
  ASSERT_TRUE(key) << key.error();
  // Larger than one read of the file, so the digest is built from pieces.
  std::vector<unsigned char> big(200'000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  TempFile file(big);
  for (bool prehashed : {true, false}) {
    const std::string signature = signer.sign(big, prehashed, "lark 0.4.7 lark-0.4.7-linux-x86_64");
    auto in_memory = verify_signature(big, signature, key.value());
    // In failure output, ED marks the prehashed form and Ed the other.
    ASSERT_TRUE(in_memory) << (prehashed ? "ED: " : "Ed: ") << in_memory.error();
    EXPECT_EQ(in_memory.value(), "lark 0.4.7 lark-0.4.7-linux-x86_64");
    auto from_file = verify_file(file.path(), signature, key.value());
    ASSERT_TRUE(from_file) << (prehashed ? "ED: " : "Ed: ") << from_file.error();
    EXPECT_EQ(from_file.value(), "lark 0.4.7 lark-0.4.7-linux-x86_64");
    EXPECT_FALSE(verify_file(file.path(), signer.sign(kPackage, prehashed), key.value())) << "another file's signature";
  }
}

TEST(Minisign, TheLegacyFormIsRefusedForLargeFiles) {
  TestSigner signer;
  auto key = parse_public_key(signer.public_key_setting()).value();
  TempFile file({});
  // The limit is tested without writing that much data: the file grows to one byte over the limit
  // with no content, so the size alone must decide.
  fs::resize_file(file.path(), kLegacySignatureLimit + 1);  // sparse: nothing is written
  auto verified = verify_file(file.path(), signer.sign(kPackage, false), key);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(),
            "The update's signature is of the legacy kind, which Lark accepts only for packages up to 64 MiB.");
}

TEST(Minisign, RefusesWhatDoesNotMatch) {
  TestSigner signer;
  // Both other signers must fail with the same message as a changed byte, whether the key id
  // matches or not.
  TestSigner other(0x42);  // same key id, different key
  TestSigner other_id(0x17);
  auto key = parse_public_key(signer.public_key_setting()).value();
  auto changed = kPackage;
  changed.back() ^= 1;
  std::string good = decoded(signer.sign(kPackage));
  std::string forged_comment = good;
  // Changing the character after timestamp alters the signed comment but keeps the file layout
  // valid, so only the comment's signature check can catch it.
  forged_comment.replace(forged_comment.find("timestamp:"), 10, "timestamp+");
  // Cutting at the comment line leaves a file with its last lines missing.
  std::string truncated = good.substr(0, good.find("trusted comment:"));
  // A signature line of another algorithm: "Xx" in place of "ED".
  std::string other_algorithm = good;
  {
    // The signature is the second line. Its first two decoded bytes name the algorithm; they are
    // overwritten and the line is encoded again.
    const size_t start = other_algorithm.find('\n') + 1, end = other_algorithm.find('\n', start);
    std::string line = decode_base64(other_algorithm.substr(start, end - start)).value();
    line[0] = 'X', line[1] = 'x';
    other_algorithm.replace(start, end - start, platform::base64_encode({reinterpret_cast<const unsigned char*>(line.data()), line.size()}));
  }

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
      // Bytes outside the alphabet, which libsodium's decoder reads as digits.
      {"bytes above ASCII", kPackage, "un\x94\x8d", "failed to decode base64 signature"},
      {"base64 with a byte above ASCII", kPackage, signer.sign(kPackage).replace(8, 1, "\xC3"),
       "failed to decode base64 signature"},
      {"not a signature file", kPackage, encoded("hello\n"), "failed to decode the signature"},
      {"empty", kPackage, "", "failed to decode the signature"},
      {"truncated before the trusted comment", kPackage, encoded(truncated), "failed to decode the signature"},
      {"cut inside its base64", kPackage, signer.sign(kPackage).substr(0, 101), "failed to decode base64 signature"},
      {"another algorithm", kPackage, encoded(other_algorithm), "failed to decode the signature: unsupported algorithm"},
  };
  // Errors are matched by prefix using rfind at position 0, so any detail after the prefix may
  // vary.
  for (const auto& c : cases) {
    auto verified = verify_signature(c.data, c.signature, key);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error().rfind(c.expected_prefix, 0), 0u) << c.name << ": " << verified.error();
  }
}

// The setting is the base64 of a key file whose first line is a comment, and CRLF line ends are
// accepted. Each rejected value must give the same message prefix: a raw key line, a file with a
// short key, a file whose first line is not a comment, and an empty string.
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
