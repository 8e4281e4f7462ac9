// The bridge's request text: what a page posts, as JSON (one request
// {"name", "args"} or a list of them), routed through the real command table
// over fakes and through the facilities' argument decoding. Every request
// gets exactly one reply; nothing it carries makes a handler throw; a secret
// never shows in a failure; what is stored comes back the same; only http and
// https addresses reach the browser; a fetch or socket address that passes is
// in normal form.
#include <map>
#include <optional>
#include <string>

#include "commands/command_table.h"
#include "fakes/fakes.h"
#include "fuzz.h"
#include "platform/bridge_args.h"
#include "platform/bridge_text.h"
#include "shell/facilities/http_fetch.h"
#include "shell/facilities/loopback_url.h"
#include "shell/facilities/websocket.h"

namespace {

using lark::BridgeReply;
using lark::BridgeRouter;
using lark::Json;

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The facilities' decoding, as their handlers do it before anything is queued.
void add_facility_decoders(BridgeRouter& router) {
  router.add("http:fetch", [](const Json& args, const lark::ReplyFn& reply) {
    auto request = lark::facilities::fetch_request_from(args);
    if (!request) return reply(BridgeReply::failure(request.error()));
    auto scoped = lark::facilities::check_fetch_scope(request.value().url);
    if (!scoped) return reply(BridgeReply::failure(scoped.error()));
    // The normal form is a fixed point.
    auto again = lark::facilities::check_fetch_scope(scoped.value());
    FUZZ_CHECK(again && again.value() == scoped.value());
    for (const auto& [name, value] : request.value().headers) (void)lark::facilities::valid_header(name, value);
    reply(BridgeReply::value(Json(scoped.value())));
  });
  router.add("ws:connect", [](const Json& args, const lark::ReplyFn& reply) {
    auto url = lark::text_arg(args, "ws:connect", "url");
    if (!url) return reply(BridgeReply::failure(url.error()));
    auto headers = lark::pair_list_arg(args, "ws:connect", "headers");
    if (!headers) return reply(BridgeReply::failure(headers.error()));
    auto target = lark::facilities::parse_ws_url(url.value());
    if (!target) return reply(BridgeReply::failure(target.error()));
    FUZZ_CHECK(target.value().host == "127.0.0.1" || target.value().host == "localhost");
    FUZZ_CHECK(!target.value().target.empty() && target.value().target[0] == '/');
    reply(BridgeReply::null());
  });
  for (const char* name : {"ws:send", "ws:close"}) {
    router.add(name, [name](const Json& args, const lark::ReplyFn& reply) {
      auto id = lark::integer_arg(args, name, "id");
      if (!id) return reply(BridgeReply::failure(id.error()));
      reply(BridgeReply::null());
    });
  }
}

struct Session {
  std::shared_ptr<lark::testing::FakeKeyStore> store = std::make_shared<lark::testing::FakeKeyStore>();
  std::shared_ptr<lark::testing::FakeLauncher> launcher = std::make_shared<lark::testing::FakeLauncher>();
  BridgeRouter router;
  std::map<std::string, std::string> stored;  // what credential_set accepted, by id

  Session() {
    lark::commands::CommandDeps d;
    d.executable = "/opt/lark/lark";
    d.key_store = store;
    d.autostart = std::make_shared<lark::testing::FakeAutostart>();
    d.launcher = launcher;
    d.random = std::make_shared<lark::testing::CountingRandom>();
    auto env = std::make_shared<lark::testing::FakeEnv>();
    env->host = "workbench";
    d.env = env;
    d.run_background = [](std::function<void()> body) { body(); };
    d.ensure_local_host = []() -> lark::Result<lark::localhost::LocalHostInfo> {
      return lark::localhost::LocalHostInfo{"http://127.0.0.1:7421/", "tok"};
    };
    d.update_check = []() -> lark::Result<lark::OrderedJson> { return lark::fail("updates off"); };
    d.update_install = []() -> lark::Result<void> { return lark::fail("updates off"); };
    d.set_install_on_quit = [](bool) {};
    lark::commands::register_command_table(router, std::move(d));
    add_facility_decoders(router);
  }

  void handle(const Json& request) {
    std::string name = "credential_set";
    Json args = Json::object();
    if (request.is_object()) {
      if (auto n = request.find("name"); n != request.end() && n->is_string()) name = n->get<std::string>();
      if (auto a = request.find("args"); a != request.end()) args = *a;
    } else {
      args = request;
    }

    int replies = 0;
    BridgeReply reply;
    const size_t launched_before = launcher->launched.size();
    router.route(name, args, [&](BridgeReply r) {
      ++replies;
      reply = std::move(r);
    });
    FUZZ_CHECK(replies == 1);
    // A handler that threw answers through the guard: a parser let something through.
    FUZZ_CHECK(reply.body.rfind("Lark ran into an unexpected problem", 0) != 0);
    if (reply.ok) FUZZ_CHECK(!Json::parse(reply.body, nullptr, false).is_discarded());

    const auto text = [&](const char* key) -> std::optional<std::string> {
      if (!args.is_object()) return std::nullopt;
      auto it = args.find(key);
      if (it == args.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    const auto id = text("environmentId");
    if (name == "credential_set") {
      const auto secret = text("secret");
      if (!reply.ok && secret && secret->size() >= 8) {
        // A failure never repeats the secret. Checked with a marker of the
        // same length in its place, so that a secret which happens to spell
        // part of a message (or of the id) is not taken for a leak.
        std::string marker;
        while (marker.size() < secret->size()) marker += "Qz7";
        marker.resize(secret->size());
        Json marked = args;
        marked["secret"] = marker;
        BridgeReply again;
        router.route(name, marked, [&](BridgeReply r) { again = std::move(r); });
        // The marker may pass where the secret's own characters did not:
        // then it is what the store holds now.
        if (again.ok && id) stored[*id] = marker;
        if (!again.ok) FUZZ_CHECK(again.body.find(marker) == std::string::npos);
      }
      if (reply.ok) stored[*id] = *secret;
    } else if (name == "credential_get" && reply.ok && id) {
      const Json got = Json::parse(reply.body);
      if (auto it = stored.find(*id); it != stored.end()) FUZZ_CHECK(got == Json(it->second));
    } else if (name == "credential_delete" && reply.ok && id) {
      stored.erase(*id);
    } else if (name == "open_external_url") {
      if (launcher->launched.size() > launched_before) {
        const auto& launch = launcher->launched.back();
        FUZZ_CHECK(launch.args.size() == 1);
        const std::string& address = launch.args[0];
        FUZZ_CHECK(starts_with_ci(address, "http://") || starts_with_ci(address, "https://"));
        for (unsigned char c : address) FUZZ_CHECK(c > 0x20 && c != 0x7F);
      }
    }
    lark::platform::wipe_strings(args);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json input = Json::parse(lark::fuzz::as_text(data, size), nullptr, false);
  if (input.is_discarded()) return 0;
  Session session;
  if (input.is_array()) {
    for (const Json& request : input) session.handle(request);
  } else {
    session.handle(input);
  }
  return 0;
}
