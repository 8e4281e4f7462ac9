// The vault against a real Secret Service: gnome-keyring on the private
// session bus that scripts/with-desktop.sh starts. The unreachable case runs
// as its own CTest entry with no session bus in its environment.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "commands/vault.h"
#include "platform/key_store.h"

namespace lark::commands {
namespace {

bool bus_present() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

struct RealStore : ::testing::Test {
  void SetUp() override {
    if (!bus_present()) GTEST_SKIP() << "needs a session bus with a Secret Service (scripts/with-desktop.sh)";
    store = platform::make_key_store();
  }
  // Ids unique to this run, so a person's own keyring is never confused with the test's.
  std::string id(const std::string& name) { return "lark-test-" + std::to_string(::getpid()) + "-" + name; }
  std::unique_ptr<platform::KeyStore> store;
};

TEST_F(RealStore, SetGetDeleteOverwriteForSeveralEnvironments) {
  Vault vault(*store);
  const std::string ids[] = {id("a"), id("b"), id("\xC3\xA9t\xC3\xA9 \xF0\x9F\x90\xA6")};
  for (const auto& env : ids) {
    auto missing = vault.get(env);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing.value().has_value());
  }
  for (const auto& env : ids) ASSERT_TRUE(vault.set(env, platform::SecretText("{\"credential\":\"" + env + "\"}")));
  for (const auto& env : ids) {
    auto got = vault.get(env);
    ASSERT_TRUE(got && got.value()) << env;
    EXPECT_EQ(got.value()->str(), "{\"credential\":\"" + env + "\"}");
  }
  // Overwrite one: the others keep theirs.
  ASSERT_TRUE(vault.set(ids[1], platform::SecretText("second")));
  EXPECT_EQ(vault.get(ids[1]).value()->str(), "second");
  EXPECT_EQ(vault.get(ids[0]).value()->str(), "{\"credential\":\"" + ids[0] + "\"}");

  for (const auto& env : ids) {
    ASSERT_TRUE(vault.remove(env));
    ASSERT_TRUE(vault.remove(env));  // a second delete also succeeds
    EXPECT_FALSE(vault.get(env).value().has_value());
  }
}

TEST_F(RealStore, EmptyAndLongestSecretsRoundTrip) {
  Vault vault(*store);
  const std::string env = id("limits");
  ASSERT_TRUE(vault.set(env, platform::SecretText("")));
  auto empty = vault.get(env);
  ASSERT_TRUE(empty && empty.value());
  EXPECT_EQ(empty.value()->str(), "");

  std::string longest;
  for (int i = 0; i < 640; ++i) longest += "\xF0\x9F\x94\x91";  // 1280 UTF-16 code units
  ASSERT_TRUE(vault.set(env, platform::SecretText(longest)));
  EXPECT_EQ(vault.get(env).value()->str(), longest);
  auto over = vault.set(env, platform::SecretText(longest + "x"));
  EXPECT_EQ(over.error(), "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(vault.get(env).value()->str(), longest);  // untouched by the refused write
  ASSERT_TRUE(vault.remove(env));
}

TEST_F(RealStore, HostSecretKeyEntry) {
  // The entry the local host's secret key uses; a test run must not clobber a
  // real one, so it works on its own user name of the same form.
  auto entry = vault_entry("host:secret-key-" + std::to_string(::getpid()));
  ASSERT_TRUE(entry);
  ASSERT_TRUE(store->write(entry.value(), platform::SecretText("c2VjcmV0LWtleS1ieXRlcy0zMi1ieXRlcy1sb25nISE=")));
  EXPECT_EQ(store->read(entry.value()).value()->str(), "c2VjcmV0LWtleS1ieXRlcy0zMi1ieXRlcy1sb25nISE=");
  ASSERT_TRUE(store->erase(entry.value()));
  EXPECT_FALSE(store->read(entry.value()).value().has_value());
  EXPECT_EQ(platform::key_store_entry("host:secret-key").target, "host:secret-key.io.fernwick.windows");
}

TEST_F(RealStore, EntriesAreSeparatedByUserNotJustPrefix) {
  Vault vault(*store);
  const std::string a = id("x"), b = id("x") + "y";
  ASSERT_TRUE(vault.set(a, platform::SecretText("A")));
  ASSERT_TRUE(vault.set(b, platform::SecretText("B")));
  ASSERT_TRUE(vault.remove(a));
  EXPECT_EQ(vault.get(b).value()->str(), "B");
  ASSERT_TRUE(vault.remove(b));
}

// Runs only as the "keystore_unreachable" CTest entry, without a session bus.
TEST(UnreachableStore, EveryCallSaysTheStoreIsOutOfReach) {
  if (bus_present()) GTEST_SKIP() << "runs without a session bus";
  auto store = platform::make_key_store();
  Vault vault(*store);
  const std::string prefix = "Couldn't access platform secure storage: ";
  auto set = vault.set("env", platform::SecretText("s"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().rfind(prefix, 0), 0u) << set.error();
  EXPECT_GT(set.error().size(), prefix.size());
  auto get = vault.get("env");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().rfind(prefix, 0), 0u) << get.error();
  auto del = vault.remove("env");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().rfind(prefix, 0), 0u) << del.error();
}

}  // namespace
}  // namespace lark::commands
