#include "commands/command_table.h"

#include <utility>

#include "commands/launching.h"
#include "commands/vault.h"
#include "platform/bridge_args.h"
#include "platform/bridge_text.h"

namespace lark::commands {
namespace {

using Body = std::function<BridgeReply(const Json& args)>;

BridgeReply reply_of(const Result<void>& r) { return r ? BridgeReply::null() : BridgeReply::failure(r.error()); }

// Hands a started program on; the command does not wait for it.
Result<void> keep(const CommandDeps& d, Result<std::unique_ptr<platform::ChildProcess>> child) {
  if (!child) return fail(child.error());
  if (d.keep_child) d.keep_child(std::move(child).value());
  return {};
}

}  // namespace

void register_command_table(BridgeRouter& router, CommandDeps deps) {
  auto d = std::make_shared<CommandDeps>(std::move(deps));

  // The router's guard turns anything thrown into the failure reply.
  auto inline_command = [&router](const char* name, Body body) {
    router.add(name, [body = std::move(body)](const Json& args, const ReplyFn& reply) { reply(body(args)); });
  };
  // Arguments are checked on the calling thread; only the body moves to a
  // worker, inside the same guard.
  auto background_command = [&router, d](const char* name, Body body) {
    router.add(name, [d, body = std::move(body)](const Json& args, const ReplyFn& reply) {
      try {
        d->run_background([body, args, reply]() { guarded(reply, [&] { reply(body(args)); }); });
      } catch (const std::exception& e) {
        reply(BridgeReply::failure(std::string("Lark couldn't start a background task: ") + e.what()));
      }
    });
  };

  // Optional {"moveToFreePort": true}: the person chose to move the host off a
  // port that another program holds.
  background_command("start_local_host", [d](const Json& args) {
    bool move = false;
    if (args.is_object() && args.contains("moveToFreePort")) {
      auto flag = bool_arg(args, "start_local_host", "moveToFreePort");
      if (!flag) return BridgeReply::failure(flag.error());
      move = flag.value();
    }
    auto info = move && d->move_local_host ? d->move_local_host() : d->ensure_local_host();
    if (!info) return BridgeReply::failure(info.error());
    OrderedJson j;
    j["baseUrl"] = info.value().base_url;
    j["adminToken"] = info.value().admin_token;
    return BridgeReply::value(j);
  });

  background_command("update_check", [d](const Json&) {
    auto r = d->update_check();
    return r ? BridgeReply::value(r.value()) : BridgeReply::failure(r.error());
  });

  background_command("update_install", [d](const Json&) { return reply_of(d->update_install()); });

  inline_command("set_install_on_quit", [d](const Json& args) {
    auto enabled = bool_arg(args, "set_install_on_quit", "enabled");
    if (!enabled) return BridgeReply::failure(enabled.error());
    d->set_install_on_quit(enabled.value());
    return BridgeReply::null();
  });

  inline_command("open_ai_login", [d](const Json& args) {
    auto provider = text_arg(args, "open_ai_login", "provider");
    if (!provider) return BridgeReply::failure(provider.error());
    auto path = d->env->get("PATH");
    const std::string terminal = find_terminal(path ? *path : "/usr/local/bin:/usr/bin:/bin");
    return reply_of(keep(*d, open_ai_login(*d->launcher, provider.value(), terminal)));
  });

  inline_command("credential_set", [d](const Json& args) {
    auto id = text_arg(args, "credential_set", "environmentId");
    if (!id) return BridgeReply::failure(id.error());
    auto secret = secret_arg(args, "credential_set", "secret");
    if (!secret) return BridgeReply::failure(secret.error());
    return reply_of(Vault(*d->key_store).set(id.value(), secret.value()));
  });

  inline_command("credential_get", [d](const Json& args) {
    auto id = text_arg(args, "credential_get", "environmentId");
    if (!id) return BridgeReply::failure(id.error());
    auto secret = Vault(*d->key_store).get(id.value());
    if (!secret) return BridgeReply::failure(secret.error());
    if (!secret.value()) return BridgeReply::null();
    // The reply's body is the one copy that leaves here: written at its final
    // size, so no partial copy is left in a freed buffer; the store's copy is
    // zeroed on release, and the web view zeroes the body once it is sent.
    return BridgeReply{true, platform::json_string_exact(secret.value()->view())};
  });

  inline_command("credential_delete", [d](const Json& args) {
    auto id = text_arg(args, "credential_delete", "environmentId");
    if (!id) return BridgeReply::failure(id.error());
    return reply_of(Vault(*d->key_store).remove(id.value()));
  });

  inline_command("autostart_get", [d](const Json&) {
    auto on = d->autostart->enabled();
    return on ? BridgeReply::value(Json(on.value())) : BridgeReply::failure(on.error());
  });

  inline_command("autostart_set", [d](const Json& args) {
    auto enabled = bool_arg(args, "autostart_set", "enabled");
    if (!enabled) return BridgeReply::failure(enabled.error());
    return reply_of(d->autostart->set(enabled.value(), d->executable));
  });

  inline_command("open_external_url", [d](const Json& args) {
    auto url = text_arg(args, "open_external_url", "url");
    if (!url) return BridgeReply::failure(url.error());
    return reply_of(keep(*d, open_external_url(*d->launcher, url.value())));
  });

  inline_command("generate_device_keypair", [d](const Json&) {
    auto pair = generate_device_keypair(*d->random);
    if (!pair) return BridgeReply::failure(pair.error());
    // {"publicKey":"…","privateKey":"…"} in a buffer of its final size (base64
    // needs no escaping); the pair zeroes its own copies when it goes.
    const auto& keys = pair.value();
    constexpr std::string_view head = R"({"publicKey":")", middle = R"(","privateKey":")", tail = R"("})";
    std::string body;
    body.reserve(head.size() + keys.public_key.size() + middle.size() + keys.private_key.size() + tail.size());
    body.append(head).append(keys.public_key).append(middle).append(keys.private_key).append(tail);
    return BridgeReply{true, std::move(body)};
  });

  inline_command("device_name", [d](const Json&) { return BridgeReply::value(Json(device_name(*d->env))); });
}

}  // namespace lark::commands
