// Vault limits and entry naming, checked before the store is reached.

#include <gtest/gtest.h>

#include "commands/vault.h"
#include "fakes/fakes.h"

namespace lark::commands {
namespace {

using testing::FakeKeyStore;

// Builds n copies of unit, giving multi-byte text of an exact byte size: repeat("\xC3\xA9", 252)
// is 504 bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.append(unit);
  return s;
}

TEST(VaultEntry, NamesUserTargetAndService) {
  auto e = environment_entry(" Env-1 ");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.value().service, "io.fernwick.windows");
  // The user is the id behind a "pairing: " prefix, and the target appends "." and the service to
  // the user.
  EXPECT_EQ(e.value().user, "pairing: Env-1 ");  // as received: no trimming, no case change
  EXPECT_EQ(e.value().target, "pairing: Env-1 .io.fernwick.windows");
  // vault_entry takes its argument as the whole user, with no prefix added.
  EXPECT_EQ(vault_entry("host:secret-key").value().target, "host:secret-key.io.fernwick.windows");
}

TEST(VaultEntry, Utf16Length) {
  const struct {
    std::string text;
    std::size_t units;
  } cases[] = {
      {"", 0}, {"abc", 3}, {"\xC3\xA9", 1}, {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x98\x80", 2}, {"a\xF0\x9F\x98\x80z", 4},
  };
  // Two- and three-byte sequences count as one code unit and a four-byte sequence as two, so the
  // last case is 1 + 2 + 1 = 4.
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
}

struct LimitCase {
  std::string environment_id;
  std::string secret;
  bool ok;
  std::string message;
};

TEST(Vault, LimitsAreCheckedBeforeTheStore) {
  const std::string user_failure = "Attribute 'user' is longer than platform limit of 513 chars";
  const std::string secret_failure = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  // The secret limit of 2560 admits 1280 code units but not 1281, so each unit counts as two; 640
  // four-byte characters make exactly 1280 units.
  const LimitCase cases[] = {
      {std::string(505, 'e'), "s", true, ""},
      {std::string(506, 'e'), "s", false, user_failure},
      // 505 bytes of UTF-8 that are fewer characters: bytes count, not characters.
      {repeat("\xC3\xA9", 252) + "e", "s", true, ""},
      {repeat("\xC3\xA9", 253), "s", false, user_failure},
      {"env", std::string(1280, 'x'), true, ""},
      {"env", std::string(1281, 'x'), false, secret_failure},
      // 1280 code units made of surrogate pairs, then one over.
      {"env", repeat("\xF0\x9F\x98\x80", 640), true, ""},
      {"env", repeat("\xF0\x9F\x98\x80", 640) + "x", false, secret_failure},
      // Multi-byte characters that are one code unit each: 1280 of them fit.
      {"env", repeat("\xE2\x82\xAC", 1280), true, ""},
  };
  for (const auto& c : cases) {
    // A fresh store for each case keeps its call log limited to that case.
    FakeKeyStore store;
    Vault vault(store);
    auto r = vault.set(c.environment_id, platform::SecretText(c.secret));
    EXPECT_EQ(r.ok(), c.ok) << c.environment_id.size() << "/" << c.secret.size();
    if (!c.ok) {
      EXPECT_EQ(r.error(), c.message);
      // A rejected case must leave the store untouched, so the limit is checked before any write.
      EXPECT_TRUE(store.calls.empty()) << "the store was reached";
    }
  }
}

TEST(Vault, OverlongIdFailsAllThreeWithoutTheStore) {
  FakeKeyStore store;
  Vault vault(store);
  const std::string id(506, 'e');
  const std::string expected = "Attribute 'user' is longer than platform limit of 513 chars";
  // set, get and remove all check the id first and fail with the same message.
  EXPECT_EQ(vault.set(id, platform::SecretText("s")).error(), expected);
  EXPECT_EQ(vault.get(id).error(), expected);
  EXPECT_EQ(vault.remove(id).error(), expected);
  EXPECT_TRUE(store.calls.empty());
}

TEST(Vault, MissingEmptyAndOverwrite) {
  FakeKeyStore store;
  Vault vault(store);
  auto missing = vault.get("a");
  ASSERT_TRUE(missing);
  // A missing entry is a success holding no value, not an error.
  EXPECT_FALSE(missing.value().has_value());

  ASSERT_TRUE(vault.set("a", platform::SecretText("")));
  auto empty = vault.get("a");
  // An empty secret is stored and read back as present, unlike a missing one.
  ASSERT_TRUE(empty && empty.value());
  EXPECT_EQ(empty.value()->str(), "");

  ASSERT_TRUE(vault.set("a", platform::SecretText("one")));
  ASSERT_TRUE(vault.set("a", platform::SecretText("two")));
  EXPECT_EQ(vault.get("a").value()->str(), "two");
  // The fake keys entries by target, so overwriting one id keeps a single entry.
  EXPECT_EQ(store.entries.size(), 1u);
}

}  // namespace
}  // namespace lark::commands
