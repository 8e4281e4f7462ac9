/*
 * Wires the FacilitySet's bridge commands into a BridgeRouter. Each handler decodes and checks its
 * arguments on the calling thread, replying with a failure at once when they are wrong. Otherwise
 * it hands the work to the HTTP queue, the notification queue or the WebSocket hub, which answer
 * later through the same ReplyFn. Fetches carry the current page's stop token; page_gone fires
 * that token and closes the sockets, and later fetches get a fresh one.
 */
#include "shell/facilities/facilities.h"

#include <utility>

#include "platform/bridge_args.h"
#include "shell/facilities/facility_set.h"
#include "shell/facilities/http_fetch.h"

namespace lark::facilities {
namespace {

// undecided maps to "default"; the return after the switch covers a value outside the listed
// cases.
const char* permission_text(platform::NotificationPermission p) {
  switch (p) {
    case platform::NotificationPermission::granted: return "granted";
    case platform::NotificationPermission::denied: return "denied";
    case platform::NotificationPermission::undecided: return "default";
  }
  return "default";
}

}  // namespace

// emit_ is declared before sockets_, so it takes its copy of emit before the hub's initialiser
// moves emit away. Reordering those two members would leave emit_ empty.
FacilitySet::FacilitySet(EmitFn emit, std::unique_ptr<platform::Notifier> notifier)
    : emit_(emit), notifier_(std::move(notifier)), sockets_(std::move(emit)) {}

FacilitySet::~FacilitySet() = default;

std::stop_token FacilitySet::page_stop() {
  std::lock_guard lock(page_mutex_);
  return page_.get_token();
}

// The swap happens under the lock but request_stop runs outside it, so stop callbacks never run
// while page_mutex_ is held. Requests that call page_stop after the swap get the new, unstopped
// token.
void FacilitySet::page_gone() {
  std::stop_source gone;
  {
    std::lock_guard lock(page_mutex_);
    gone = std::exchange(page_, std::stop_source());
  }
  gone.request_stop();
  sockets_.close_all();
}

void FacilitySet::register_into(BridgeRouter& router) {
  router.add("http:fetch", [this](const Json& args, ReplyFn reply) {
    auto request = fetch_request_from(args);
    if (!request) return reply(BridgeReply::failure(request.error()));
    // The scope is checked here, before anything is queued or sent.
    if (auto scoped = check_fetch_scope(request.value().url); !scoped) return reply(BridgeReply::failure(scoped.error()));
    auto req = std::move(request).value();
    // The token is taken at submission, so a page_gone that comes between here and a worker
    // picking up the job still stops this request.
    req.stop = page_stop();
    http_queue_.post([req = std::move(req), reply]() {
      guarded(reply, [&] {
        auto r = http_fetch(req);
        reply(r ? BridgeReply::value(fetch_response_json(r.value())) : BridgeReply::failure(r.error()));
      });
    });
  });

  router.add("ws:connect", [this](const Json& args, ReplyFn reply) {
    auto url = text_arg(args, "ws:connect", "url");
    if (!url) return reply(BridgeReply::failure(url.error()));
    auto headers = pair_list_arg(args, "ws:connect", "headers");
    if (!headers) return reply(BridgeReply::failure(headers.error()));
    sockets_.connect(url.value(), std::move(headers).value(), [reply](Result<long long> id) {
      // The hub's callback reports the new socket's id, which goes back to the document as a JSON
      // number.
      reply(id ? BridgeReply::value(Json(id.value())) : BridgeReply::failure(id.error()));
    });
  });

  router.add("ws:send", [this](const Json& args, ReplyFn reply) {
    auto id = integer_arg(args, "ws:send", "id");
    if (!id) return reply(BridgeReply::failure(id.error()));
    auto data = text_arg(args, "ws:send", "data");
    if (!data) return reply(BridgeReply::failure(data.error()));
    sockets_.send(id.value(), std::move(data).value(), [reply](Result<void> r) {
      reply(r ? BridgeReply::null() : BridgeReply::failure(r.error()));
    });
  });

  router.add("ws:close", [this](const Json& args, ReplyFn reply) {
    auto id = integer_arg(args, "ws:close", "id");
    if (!id) return reply(BridgeReply::failure(id.error()));
    // A close always answers null, whatever result the hub reports.
    sockets_.close(id.value(), [reply](Result<void>) { reply(BridgeReply::null()); });
  });

  router.add("notification:permission", [this](const Json&, ReplyFn reply) {
    notify_queue_.post([this, reply] {
      guarded(reply, [&] { reply(BridgeReply::value(Json(permission_text(notifier_->permission())))); });
    });
  });

  router.add("notification:request_permission", [this](const Json&, ReplyFn reply) {
    notify_queue_.post([this, reply] {
      guarded(reply, [&] {
        // Anything other than granted, including a still undecided permission, is answered as
        // "denied".
        auto p = notifier_->request_permission();
        // A request always ends in a decision.
        reply(BridgeReply::value(Json(p == platform::NotificationPermission::granted ? "granted" : "denied")));
      });
    });
  });

  router.add("notification:notify", [this](const Json& args, ReplyFn reply) {
    auto title = text_arg(args, "notification:notify", "title");
    if (!title) return reply(BridgeReply::failure(title.error()));
    auto body = optional_text_arg(args, "notification:notify", "body");
    if (!body) return reply(BridgeReply::failure(body.error()));
    auto tag = optional_text_arg(args, "notification:notify", "tag");
    if (!tag) return reply(BridgeReply::failure(tag.error()));
    std::vector<platform::NotificationAction> actions;
    // actions are optional; when present, they must decode as [id, label] pairs.
    if (args.is_object() && args.contains("actions")) {
      auto pairs = pair_list_arg(args, "notification:notify", "actions");
      if (!pairs) return reply(BridgeReply::failure(pairs.error()));
      for (auto& [id, label] : pairs.value()) actions.push_back({std::move(id), std::move(label)});
    }
    // Actions without a tag are refused here, before anything is queued, because the action event
    // is addressed by tag.
    if (!tag.value() && !actions.empty()) {
      return reply(BridgeReply::failure("invalid args `actions` for command `notification:notify`: needs a tag"));
    }
    // The body defaults to "" when absent; the tag stays an optional.
    notify_queue_.post([this, reply, t = std::move(title).value(), body = body.value().value_or(""),
                        tag = tag.value(), actions = std::move(actions)] {
      guarded(reply, [&] {
        Result<void> r;
        if (tag) {
          // The chosen action goes to the document with the tag it named.
          EmitFn emit = emit_;
          r = notifier_->show_tagged(*tag, t, body, actions, [emit, tag = *tag](const std::string& action) {
            if (emit) emit("notification-action", Json{{"tag", tag}, {"action", action}});
          });
        } else {
          r = notifier_->show(t, body);
        }
        reply(r ? BridgeReply::null() : BridgeReply::failure(r.error()));
      });
    });
  });

  router.add("notification:withdraw", [this](const Json& args, ReplyFn reply) {
    auto tag = text_arg(args, "notification:withdraw", "tag");
    if (!tag) return reply(BridgeReply::failure(tag.error()));
    notify_queue_.post([this, reply, tag = std::move(tag).value()] {
      guarded(reply, [&] {
        notifier_->withdraw(tag);
        reply(BridgeReply::null());
      });
    });
  });
}

}  // namespace lark::facilities
