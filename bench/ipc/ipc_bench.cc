// Bridge round trips and pushed socket events, measured in one process per
// mode so the two sides run on the same machine state:
//
//   --mode=lark   the shell's own window and bridge: requests go through the
//                 "lark" script message handler with reply into a BridgeRouter;
//                 socket events come from the shell's WebSocket facility and
//                 reach the page as "ws:message" events.
//   --mode=bare   a bare WebKitGTK view whose script message handler with
//                 reply answers each message at once: the floor.
//
// Round trips are timed on the native side: in the one-at-a-time phase the
// page sends the next request as soon as the previous reply arrives, so the
// gap between two arrivals is one full round trip (WebKit rounds the page's
// own clock to 1 ms). Throughput phases use the page's clock over the whole
// run. Results are printed as one JSON line on stdout.
//
//   ipc_bench --mode=lark|bare [--ws-port=P] [--count=N] [--phases=seq100,seq64k,flight100,flight64k,events]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bridge.h"
#include "platform/web_window.h"
#include "shell/assets.h"
#include "platform/notifications.h"
#include "shell/facilities/facilities.h"
#include "shell/facilities/facility_set.h"

namespace {

using Clock = std::chrono::steady_clock;
using lark::Json;

// The page runs every phase and reports with "bench:done" (lark) or a final
// message {done: results} (bare). `send(payload)` is the mode's round trip.
constexpr const char* kPageScript = R"JS(
const params = new URLSearchParams(location.search);
const count = Number(params.get('count') || 10000);
const wsPort = Number(params.get('ws') || 0);
const mode = params.get('mode');
// Which phases run: seq100, seq64k, flight100, flight64k, events (all by default).
const phases = new Set((params.get('phases') || 'seq100,seq64k,flight100,flight64k,events').split(','));
const lark = () => window.__LARK__;
const send = mode === 'lark'
  ? (name, args) => lark().invoke(name, args)
  : (name, args) => window.webkit.messageHandlers.bare.postMessage({ name, args });
const payloadOf = (size) => 'x'.repeat(size);

async function sequential(size) {
  const payload = payloadOf(size);
  await send('bench:mark', { phase: 'seq-' + size });
  for (let i = 0; i < count; i++) await send('bench:echo', { payload });
  await send('bench:mark', { phase: 'end' });
}

async function inFlight(size) {
  const payload = payloadOf(size);
  const t0 = performance.now();
  const all = [];
  for (let i = 0; i < count; i++) all.push(send('bench:echo', { payload }));
  const replies = await Promise.all(all);
  const ms = performance.now() - t0;
  if (replies.some((r) => (r && r.payload) !== payload)) throw new Error('a reply lost its payload');
  return count / (ms / 1000);
}

function socketEvents() {
  return new Promise((resolve, reject) => {
    let seen = 0, t0 = 0, id = 0, expected = 0;
    const stop = lark().listen('ws:message', (m) => {
      if (m.id !== id || m.kind !== 'text') return;
      const n = Number(m.data.slice(0, m.data.indexOf(':')));
      if (n !== expected) { stop(); reject(new Error('event ' + n + ' arrived when ' + expected + ' was due')); return; }
      expected++;
      if (++seen === count) {
        const ms = performance.now() - t0;
        stop();
        lark().invoke('ws:close', { id });
        resolve(count / (ms / 1000));
      }
    });
    lark().invoke('ws:connect', { url: 'ws://127.0.0.1:' + wsPort + '/', headers: [] }).then((sid) => {
      id = sid;
      t0 = performance.now();
      return lark().invoke('ws:send', { id, data: 'burst ' + count + ' 200' });
    }).catch(reject);
  });
}

(async () => {
  const results = { mode };
  try {
    if (phases.has('seq100')) await sequential(100);
    if (phases.has('seq64k')) await sequential(65536);
    if (phases.has('flight100')) results.inFlight100 = await inFlight(100);
    if (phases.has('flight64k')) results.inFlight64k = await inFlight(65536);
    if (phases.has('events') && mode === 'lark' && wsPort) results.socketEventsPerSecond = await socketEvents();
  } catch (e) {
    results.error = String(e && e.message || e);
  }
  await send('bench:done', results);
})();
)JS";

std::string page_html() {
  return std::string("<!doctype html><meta charset=utf-8><title>ipc bench</title><script>") + kPageScript +
         "</script>";
}

// Arrival times of echo requests, per phase.
struct Recorder {
  std::mutex mutex;
  std::string phase;
  std::map<std::string, std::vector<Clock::time_point>> arrivals;
  void mark(const std::string& p) {
    std::lock_guard lock(mutex);
    phase = p;
    if (p != "end") arrivals[p].push_back(Clock::now());
  }
  void echo() {
    std::lock_guard lock(mutex);
    if (phase != "end" && !phase.empty()) arrivals[phase].push_back(Clock::now());
  }
  // Median and 99th percentile of the gaps between arrivals, in microseconds.
  Json stats(const std::string& p) {
    std::lock_guard lock(mutex);
    auto& a = arrivals[p];
    std::vector<double> gaps;
    for (std::size_t i = 1; i < a.size(); ++i) {
      gaps.push_back(std::chrono::duration<double, std::micro>(a[i] - a[i - 1]).count());
    }
    if (gaps.empty()) return Json();
    std::sort(gaps.begin(), gaps.end());
    auto at = [&](double q) { return gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(q * gaps.size()))]; };
    return Json{{"medianUs", at(0.5)}, {"p99Us", at(0.99)}, {"n", gaps.size()}};
  }
};

Recorder recorder;
Json page_results;

void finish(const Json& results) {
  page_results = results;
  Json out = page_results;
  out["seq100"] = recorder.stats("seq-100");
  out["seq64k"] = recorder.stats("seq-65536");
  std::printf("%s\n", out.dump().c_str());
  std::fflush(stdout);
  gtk_main_quit();
}

// The shell's path: its window, bridge script and router.
int run_lark(const std::string& query) {
  static lark::BridgeRouter router;
  static lark::platform::WebWindow* window_ptr = nullptr;
  lark::EmitFn emit = [](const std::string& event, const Json& payload) {
    if (window_ptr) window_ptr->emit(event, payload);
  };
  router.add("bench:echo", [](const Json& args, lark::ReplyFn reply) {
    recorder.echo();
    reply(lark::BridgeReply::value(args));
  });
  router.add("bench:mark", [](const Json& args, lark::ReplyFn reply) {
    recorder.mark(args.value("phase", ""));
    reply(lark::BridgeReply::null());
  });
  router.add("bench:done", [](const Json& args, lark::ReplyFn reply) {
    reply(lark::BridgeReply::null());
    finish(args);
  });
  // The document's facilities, alive until the loop ends.
  lark::facilities::FacilitySet facilities(emit, lark::platform::make_notifier("Lark"));
  facilities.register_into(router);

  lark::platform::WindowOptions wo;
  wo.title = "ipc bench";
  wo.width = 800;
  wo.height = 600;
  lark::platform::WebViewOptions web;
  web.start_url = "lark://localhost/index.html" + query;
  web.scheme = "lark";
  web.serve = [](const std::string&) {
    return lark::platform::SchemeResponse{200, "text/html", {}, page_html()};
  };
  web.init_script = std::string(lark::shell::bridge_init_script());
  web.origin_allowed = [](const std::string& url) { return url.rfind("lark://localhost/", 0) == 0; };
  web.on_request = [](const std::string& name, const Json& args, lark::ReplyFn reply) {
    router.route(name, args, std::move(reply));
  };
  web.data_dir_name = "lark-ipc-bench";
  auto built = lark::platform::make_web_window(wo, std::move(web));
  if (!built) {
    std::fprintf(stderr, "ipc_bench: %s\n", built.error().c_str());
    return 1;
  }
  auto window = std::move(built).value();
  window_ptr = window.get();
  gtk_main();
  window_ptr = nullptr;
  return 0;
}

// The floor: a script message handler with reply that answers at once.
// The with-reply signal hands over the message as a JSCValue.
gboolean on_bare_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* name_v = jsc_value_object_get_property(msg, "name");
  JSCValue* args = jsc_value_object_get_property(msg, "args");
  gchar* name = jsc_value_to_string(name_v);
  if (std::strcmp(name, "bench:echo") == 0) {
    recorder.echo();
    webkit_script_message_reply_return_value(reply, args);
  } else if (std::strcmp(name, "bench:mark") == 0) {
    JSCValue* phase = jsc_value_object_get_property(args, "phase");
    gchar* p = jsc_value_to_string(phase);
    recorder.mark(p);
    g_free(p);
    g_object_unref(phase);
    webkit_script_message_reply_return_value(reply, jsc_value_new_null(jsc_value_get_context(msg)));
  } else {
    gchar* json = jsc_value_to_json(args, 0);
    webkit_script_message_reply_return_value(reply, jsc_value_new_null(jsc_value_get_context(msg)));
    finish(Json::parse(json ? json : "{}"));
    g_free(json);
  }
  g_free(name);
  g_object_unref(name_v);
  g_object_unref(args);
  return TRUE;
}

void serve_bare(WebKitURISchemeRequest* req, gpointer) {
  auto* body = new std::string(page_html());
  GInputStream* s = g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), nullptr);
  g_object_set_data_full(G_OBJECT(s), "body", body, +[](gpointer p) { delete static_cast<std::string*>(p); });
  webkit_uri_scheme_request_finish(req, s, static_cast<gint64>(body->size()), "text/html");
  g_object_unref(s);
}

int run_bare(const std::string& query) {
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "lark");
  webkit_web_context_register_uri_scheme(ctx, "lark", serve_bare, nullptr, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings,
                                            "user-content-manager", ucm, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ("lark://localhost/index.html" + query).c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string mode = "lark";
  std::string ws_port = "0";
  std::string count = "10000";
  std::string phases;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--mode=", 0) == 0) mode = a.substr(7);
    else if (a.rfind("--ws-port=", 0) == 0) ws_port = a.substr(10);
    else if (a.rfind("--count=", 0) == 0) count = a.substr(8);
    else if (a.rfind("--phases=", 0) == 0) phases = a.substr(9);
  }
  std::string query = "?mode=" + mode + "&ws=" + ws_port + "&count=" + count;
  if (!phases.empty()) query += "&phases=" + phases;
  return mode == "bare" ? run_bare(query) : run_lark(query);
}
