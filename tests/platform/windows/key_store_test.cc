// The vault over the real Credential Manager (wine's, in the test run's own
// prefix). Credentials written here are removed by each test; ids carry the
// process number so two runs in one prefix never meet.

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/vault.h"
#include "platform/key_store.h"

namespace lark::platform {
namespace {

struct CredentialManager : ::testing::Test {
  void SetUp() override { store = make_key_store(); }
  void TearDown() override {
    for (const auto& e : used) (void)vault().remove(e);
  }
  std::string id(const std::string& name) {
    used.push_back("lark-test-" + std::to_string(GetCurrentProcessId()) + "-" + name);
    return used.back();
  }
  commands::Vault vault() { return commands::Vault(*store); }

  // A credential as another program could have left it under our target name.
  void write_raw(const std::string& user, const std::vector<unsigned char>& blob) {
    std::wstring target(user.begin(), user.end());
    target += L".io.fernwick.windows";
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = target.data();
    c.CredentialBlobSize = static_cast<DWORD>(blob.size());
    c.CredentialBlob = const_cast<unsigned char*>(blob.data());
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&c, 0)) << GetLastError();
  }

  std::unique_ptr<KeyStore> store;
  std::vector<std::string> used;
};

TEST_F(CredentialManager, RoundTripsEachEnvironmentOnItsOwn) {
  auto v = vault();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {id("plain"), R"({"credential":"c1","devicePrivateKey":"k1"})"},
      {id("\xC3\xA9t\xC3\xA9 \xF0\x9F\x90\xA6"), "caf\xC3\xA9 \xF0\x9F\x90\xA6 outside the basic plane"},
      {id("empty"), ""},  // the empty text stays the empty text, not null
  };
  for (const auto& [env, secret] : cases) {
    auto missing = v.get(env);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing.value().has_value()) << env;
  }
  for (const auto& [env, secret] : cases) ASSERT_TRUE(v.set(env, SecretText(secret)));
  for (const auto& [env, secret] : cases) {
    auto got = v.get(env);
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got.value().has_value()) << env;
    EXPECT_EQ(got.value()->str(), secret) << env;
  }
  // A write replaces the whole entry.
  ASSERT_TRUE(v.set(cases[0].first, SecretText("x")));
  EXPECT_EQ(v.get(cases[0].first).value()->str(), "x");
}

TEST_F(CredentialManager, KeepsTheSecretAsUtf16UnderTheDocumentedNames) {
  const std::string env = id("layout");
  ASSERT_TRUE(vault().set(env, SecretText("ab\xC3\xA9")));
  std::string target_utf8 = "pairing:" + env + ".io.fernwick.windows";
  std::wstring target(target_utf8.begin(), target_utf8.end());
  PCREDENTIALW c = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &c)) << GetLastError();
  const std::vector<unsigned char> blob(c->CredentialBlob, c->CredentialBlob + c->CredentialBlobSize);
  EXPECT_EQ(blob, (std::vector<unsigned char>{'a', 0, 'b', 0, 0xE9, 0}));  // no terminating zero
  EXPECT_EQ(std::wstring(c->UserName), L"pairing:" + std::wstring(env.begin(), env.end()));
  EXPECT_EQ(c->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(c->Flags, 0u);
  EXPECT_EQ(c->AttributeCount, 0u);
  CredFree(c);
}

TEST_F(CredentialManager, HostSecretKeyEntry) {
  auto entry = commands::vault_entry("host:secret-key");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry.value().target, "host:secret-key.io.fernwick.windows");
  // The run's prefix is private, but leave a person's real entry alone anyway.
  auto before = store->read(entry.value());
  ASSERT_TRUE(before) << before.error();
  if (before.value()) GTEST_SKIP() << "a host secret key exists already in this prefix";
  ASSERT_TRUE(store->write(entry.value(), SecretText("c2VjcmV0LWtleS1mb3ItdGhlLWhvc3QtcHJvY2Vzcw==")));
  EXPECT_EQ(store->read(entry.value()).value()->str(), "c2VjcmV0LWtleS1mb3ItdGhlLWhvc3QtcHJvY2Vzcw==");
  ASSERT_TRUE(store->erase(entry.value()));
  EXPECT_FALSE(store->read(entry.value()).value().has_value());
}

TEST_F(CredentialManager, DeletingTwiceSucceeds) {
  const std::string env = id("twice");
  auto v = vault();
  ASSERT_TRUE(v.set(env, SecretText("s")));
  auto first = v.remove(env);
  EXPECT_TRUE(first) << first.error();
  auto second = v.remove(env);
  EXPECT_TRUE(second) << second.error();
  EXPECT_FALSE(v.get(env).value().has_value());
}

// Wine's store takes blobs of any size: the limit is ours, at the vault and
// again at the backend.
TEST_F(CredentialManager, SecretLimitIsEnforcedBeforeTheStore) {
  const std::string env = id("limit");
  const std::string limit_text = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  auto v = vault();
  ASSERT_TRUE(v.set(env, SecretText(std::string(1280, 'a'))));
  EXPECT_EQ(v.get(env).value()->size(), 1280u);

  // 1279 units plus one character outside the basic plane (two units).
  const std::string over_by_pair = std::string(1279, 'b') + "\xF0\x9F\x90\xA6";
  for (const std::string& secret : {std::string(1281, 'b'), over_by_pair}) {
    auto r = v.set(env, SecretText(secret));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), limit_text);
    auto direct = store->write(commands::environment_entry(env).value(), SecretText(secret));
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), limit_text);
    EXPECT_EQ(v.get(env).value()->size(), 1280u) << "a refused write changes nothing";
  }
}

TEST_F(CredentialManager, OverlongEnvironmentIdFailsEveryCommand) {
  const std::string env(506, 'e');
  const std::string text = "Attribute 'user' is longer than platform limit of 513 chars";
  auto v = vault();
  EXPECT_EQ(v.set(env, SecretText("s")).error(), text);
  EXPECT_EQ(v.get(env).error(), text);
  EXPECT_EQ(v.remove(env).error(), text);
  EXPECT_TRUE(v.get(std::string(505, 'e')));
}

TEST_F(CredentialManager, UndecodableBlobsAreRefusedAndLeftInPlace) {
  const std::vector<std::vector<unsigned char>> blobs = {
      {'a', 0, 'b'},           // odd length
      {0x3D, 0xD8},            // a high surrogate alone
      {'a', 0, 0x00, 0xDC},    // a low surrogate alone
  };
  for (const auto& blob : blobs) {
    const std::string env = id("blob" + std::to_string(blob.size()) + std::to_string(blob.back()));
    write_raw("pairing:" + env, blob);
    auto got = vault().get(env);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Data is not UTF-8 encoded");
    // Reading refused it; it is still there for the person to remove.
    EXPECT_TRUE(vault().remove(env));
  }
}

}  // namespace
}  // namespace lark::platform
