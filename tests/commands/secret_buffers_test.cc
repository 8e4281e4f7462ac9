// Secrets that pass through the command table must not survive in freed
// memory: every heap block released while a vault or key command runs is
// searched for the secret before it goes back to the allocator. This program
// replaces the global operator new and delete to do that; the search is on
// only inside a Watch.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "commands/command_table.h"
#include "commands/device_identity.h"
#include "fakes/fakes.h"
#include "platform/base64.h"
#include "platform/bridge_text.h"
#include "platform/key_store.h"

// The replacements below hand out malloc memory and give it back with free,
// which is consistent; the compiler only sees free() after operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<bool> g_watching{false};
std::atomic<int> g_found{0};
char g_needle[64];
std::size_t g_needle_size = 0;

void inspect(void* p) {
  if (p == nullptr || !g_watching.load(std::memory_order_acquire)) return;
  if (memmem(p, malloc_usable_size(p), g_needle, g_needle_size) != nullptr) g_found.fetch_add(1);
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept {
  inspect(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace lark::commands {
namespace {

/// Counts freed blocks holding the first 16 bytes of `secret` (a prefix, so a
/// partial copy left by a growing buffer is caught too) while it lives.
class Watch {
 public:
  explicit Watch(std::string_view secret) {
    g_needle_size = std::min<std::size_t>(16, secret.size());
    std::memcpy(g_needle, secret.data(), g_needle_size);
    g_found = 0;
    g_watching.store(true, std::memory_order_release);
  }
  ~Watch() { g_watching.store(false, std::memory_order_release); }
  int found() const { return g_found.load(); }
};

struct SecretBuffers : ::testing::Test {
  SecretBuffers() {
    CommandDeps d;
    d.key_store = store;
    d.random = std::make_shared<testing::CountingRandom>(0xA0);
    d.run_background = [](std::function<void()> body) { std::thread(std::move(body)).join(); };
    register_command_table(router, std::move(d));
  }

  // The way the web view handles one request: route it, take the reply's body
  // to the page (here: keep a copy to look at, outside the watch), zero it,
  // and zero the request's texts once the handler has returned.
  std::string call(const std::string& name, Json args, std::string_view secret) {
    std::string seen;
    seen.reserve(4096);
    int found = 0;
    {
      Watch watch(secret);
      router.route(name, args, [&](BridgeReply r) {
        seen.append(r.body);
        platform::secure_wipe(r.body);
      });
      platform::wipe_strings(args);
      args = Json();
      found = watch.found();
    }
    EXPECT_EQ(found, 0) << name << " released a buffer that still held the secret";
    return seen;
  }

  BridgeRouter router;
  std::shared_ptr<testing::FakeKeyStore> store = std::make_shared<testing::FakeKeyStore>();
};

TEST_F(SecretBuffers, VaultCommandsLeaveNoCopyOfTheSecretInFreedMemory) {
  // Long enough to live on the heap, with a character JSON must escape.
  const std::string secret = R"({"credential":"tok-QmV5b25kIHRoZSBzdG9yZSB0aGUgc2VjcmV0IGlzIG5vd2hlcmU","k":"x"})";
  EXPECT_EQ(call("credential_set", Json{{"environmentId", "env-1"}, {"secret", secret}}, secret), "null");
  EXPECT_EQ(store->entries.at("pairing:env-1.io.fernwick.windows"), secret);
  EXPECT_EQ(call("credential_get", Json{{"environmentId", "env-1"}}, secret), Json(secret).dump());
}

TEST_F(SecretBuffers, KeyPairReplyLeavesNoCopyOfThePrivateKeyInFreedMemory) {
  unsigned char seed[32];
  for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(0xA0 + i);
  const std::string private_key = platform::base64_encode(seed);
  std::string body = call("generate_device_keypair", Json::object(), private_key);
  auto pair = OrderedJson::parse(body);
  EXPECT_EQ(pair.begin().key(), "publicKey");
  EXPECT_EQ(pair["privateKey"], private_key);
}

TEST(JsonStringExact, WritesWhatTheJsonLibraryWrites) {
  const std::string cases[] = {
      "", "plain", "quote \" and backslash \\", "controls \b\f\n\r\t and \x01\x1f", "slash / and DEL \x7f",
      "non-ASCII \xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x90\xA6",
  };
  for (const auto& c : cases) {
    std::string text = platform::json_string_exact(c);
    EXPECT_EQ(text, Json(c).dump()) << c;
    EXPECT_EQ(Json::parse(text).get<std::string>(), c);
  }
}

}  // namespace
}  // namespace lark::commands
