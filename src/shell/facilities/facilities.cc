#include "shell/facilities/facilities.h"

#include <exception>

#include "shell/facilities/facility_args.h"
#include "shell/facilities/facility_set.h"
#include "shell/facilities/http_fetch.h"

namespace lark::facilities {
namespace {

const char* permission_text(platform::NotificationPermission p) {
  switch (p) {
    case platform::NotificationPermission::granted: return "granted";
    case platform::NotificationPermission::denied: return "denied";
    case platform::NotificationPermission::undecided: return "default";
  }
  return "default";
}

// Nothing thrown may reach the UI thread's callback: it becomes a failure.
template <typename F>
void guarded(const ReplyFn& reply, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    reply(BridgeReply::failure(std::string("Lark ran into an unexpected problem: ") + e.what()));
  } catch (...) {
    reply(BridgeReply::failure("Lark ran into an unexpected problem."));
  }
}

}  // namespace

FacilitySet::FacilitySet(EmitFn emit, std::unique_ptr<platform::Notifier> notifier)
    : notifier_(std::move(notifier)), sockets_(std::move(emit)) {}

FacilitySet::~FacilitySet() = default;

void FacilitySet::register_into(BridgeRouter& router) {
  router.add("http:fetch", [this](const Json& args, ReplyFn reply) {
    guarded(reply, [&] {
      auto request = fetch_request_from(args);
      if (!request) return reply(BridgeReply::failure(request.error()));
      // The scope is checked here, before anything is queued or sent.
      if (auto scoped = check_fetch_scope(request.value().url); !scoped) return reply(BridgeReply::failure(scoped.error()));
      http_queue_.post([req = std::move(request).value(), reply]() {
        guarded(reply, [&] {
          auto r = http_fetch(req);
          reply(r ? BridgeReply::value(fetch_response_json(r.value())) : BridgeReply::failure(r.error()));
        });
      });
    });
  });

  router.add("ws:connect", [this](const Json& args, ReplyFn reply) {
    guarded(reply, [&] {
      auto url = text_arg(args, "ws:connect", "url");
      if (!url) return reply(BridgeReply::failure(url.error()));
      auto headers = header_list_arg(args, "ws:connect", "headers");
      if (!headers) return reply(BridgeReply::failure(headers.error()));
      sockets_.connect(url.value(), std::move(headers).value(), [reply](Result<long long> id) {
        reply(id ? BridgeReply::value(Json(id.value())) : BridgeReply::failure(id.error()));
      });
    });
  });

  router.add("ws:send", [this](const Json& args, ReplyFn reply) {
    guarded(reply, [&] {
      auto id = integer_arg(args, "ws:send", "id");
      if (!id) return reply(BridgeReply::failure(id.error()));
      auto data = text_arg(args, "ws:send", "data");
      if (!data) return reply(BridgeReply::failure(data.error()));
      sockets_.send(id.value(), std::move(data).value(), [reply](Result<void> r) {
        reply(r ? BridgeReply::null() : BridgeReply::failure(r.error()));
      });
    });
  });

  router.add("ws:close", [this](const Json& args, ReplyFn reply) {
    guarded(reply, [&] {
      auto id = integer_arg(args, "ws:close", "id");
      if (!id) return reply(BridgeReply::failure(id.error()));
      sockets_.close(id.value(), [reply](Result<void>) { reply(BridgeReply::null()); });
    });
  });

  router.add("notification:permission", [this](const Json&, ReplyFn reply) {
    notify_queue_.post([this, reply] {
      guarded(reply, [&] { reply(BridgeReply::value(Json(permission_text(notifier_->permission())))); });
    });
  });

  router.add("notification:request_permission", [this](const Json&, ReplyFn reply) {
    notify_queue_.post([this, reply] {
      guarded(reply, [&] {
        auto p = notifier_->request_permission();
        // A request always ends in a decision.
        reply(BridgeReply::value(Json(p == platform::NotificationPermission::granted ? "granted" : "denied")));
      });
    });
  });

  router.add("notification:notify", [this](const Json& args, ReplyFn reply) {
    guarded(reply, [&] {
      auto title = text_arg(args, "notification:notify", "title");
      if (!title) return reply(BridgeReply::failure(title.error()));
      std::string body;
      if (args.contains("body") && !args["body"].is_null()) {
        auto b = text_arg(args, "notification:notify", "body");
        if (!b) return reply(BridgeReply::failure(b.error()));
        body = std::move(b).value();
      }
      notify_queue_.post([this, reply, t = std::move(title).value(), body = std::move(body)] {
        guarded(reply, [&] {
          auto r = notifier_->show(t, body);
          reply(r ? BridgeReply::null() : BridgeReply::failure(r.error()));
        });
      });
    });
  });
}

void register_facilities(BridgeRouter& router, EmitFn emit) {
  // Lives as long as the process: handlers and worker threads refer to it
  // until the very end, so it is never torn down under them.
  static FacilitySet* set = new FacilitySet(std::move(emit), platform::make_notifier("Lark"));
  set->register_into(router);
}

}  // namespace lark::facilities
