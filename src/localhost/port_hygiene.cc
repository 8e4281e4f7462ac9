/*
 * Timed polling of the host's port and admin.token through the PortProbe, Clock and FileSystem
 * seams, plus ending Node.js listeners left on the port through a ListenerTable. Each wait takes
 * its deadline from the clock when called, checks first and sleeps between checks, so a wait that
 * can succeed at once never sleeps. The Windows table only turns netstat and tasklist output into
 * process numbers and yes/no answers, and ends processes with taskkill.
 */
#include "localhost/port_hygiene.h"

#include <algorithm>

#include "localhost/host_files.h"
#include "platform/tcp_probe.h"
#include "platform/utf8.h"

namespace lark::localhost {

namespace fs = std::filesystem;

bool tcp_port_in_use(std::uint16_t port, std::chrono::milliseconds timeout) {
  return platform::loopback_port_accepts(port, timeout);
}

// Nothing is returned either way, so a caller cannot tell a free port from a timeout or a stop.
void wait_port_free(std::uint16_t port, PortProbe& probe, Clock& clock, std::stop_token stop) {
  const auto deadline = clock.now() + kPortFreeWait;
  for (;;) {
    if (!probe.port_in_use(port)) return;
    if (clock.now() >= deadline || stop.stop_requested()) return;
    clock.sleep_for(kPortPollInterval);
  }
}

// The probe runs before the deadline and stop tests, so even a call made after a stop request
// probes once and returns true if the port already accepts.
bool wait_port_ready(std::uint16_t port, PortProbe& probe, Clock& clock, std::stop_token stop) {
  const auto deadline = clock.now() + kPortReadyWait;
  for (;;) {
    if (probe.port_in_use(port)) return true;
    if (clock.now() > deadline || stop.stop_requested()) return false;
    clock.sleep_for(kPortPollInterval);
  }
}

Result<std::string> wait_for_admin_token(const fs::path& home, FileSystem& fs, Clock& clock,
                                         const std::optional<std::string>& left_over, std::stop_token stop) {
  const auto deadline = clock.now() + kTokenWait;
  const auto file = home / "admin.token";
  // A host writes the file by creating it and then filling it, so an empty read
  // may be a file caught in between: an empty token counts once it reads empty twice.
  bool seen_empty = false;
  for (;;) {
    bool stale = left_over && fs.stamp(file) == left_over;
    // A file whose stamp still equals `left_over` is not read at all; a failed read or content
    // that is not UTF-8 just waits for the next poll.
    if (auto content = stale ? std::nullopt : fs.read_file(file, kHostFileLimit)) {
      if (auto token = parse_admin_token(*content)) {
        // Example: reads of "" and then "" return the empty token; reads of "" and then " abc\n"
        // return "abc".
        if (!token->empty() || seen_empty) return *std::move(token);
        seen_empty = true;
      }
    }
    if (clock.now() > deadline || stop.stop_requested()) return fail(kTokenMissingMessage);
    clock.sleep_for(kTokenPollInterval);
  }
}

void stop_stale_host(std::uint16_t port, ListenerTable& table) {
  // Every matching row is handled, so one process may be looked at twice; ending
  // an already ended process is a harmless failure.
  for (const auto& pid : table.loopback_listeners(port)) {
    if (table.is_node(pid)) table.end(pid, port);
  }
}

// ---- Windows tools ------------------------------------------------------------

namespace {

// Splits on runs of Unicode White_Space and drops empty fields, so leading or repeated spaces
// never shift the column numbers.
std::vector<std::u32string> split_white(std::u32string_view line) {
  std::vector<std::u32string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && platform::is_unicode_white_space(line[i])) ++i;
    std::size_t b = i;
    while (i < line.size() && !platform::is_unicode_white_space(line[i])) ++i;
    if (i > b) out.emplace_back(line.substr(b, i - b));
  }
  return out;
}

std::u32string ascii32(std::string_view s) { return std::u32string(s.begin(), s.end()); }

bool all_digits32(std::u32string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

}  // namespace

std::vector<std::string> parse_netstat_listeners(std::string_view output, std::uint16_t port) {
  const std::u32string text = platform::decode_utf8_lossy(output);
  const std::u32string local = ascii32("127.0.0.1:" + std::to_string(port));
  const std::u32string listening_peer = ascii32("0.0.0.0:0");
  std::vector<std::string> pids;
  std::size_t start = 0;
  // The <= bound lets a last line without a newline be read; after a final newline the empty
  // remainder yields no fields.
  while (start <= text.size()) {
    std::size_t nl = text.find(U'\n', start);
    std::size_t end = nl == std::u32string::npos ? text.size() : nl;
    std::u32string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
    auto fields = split_white(line);
    // The process number goes on to tasklist and taskkill: digits only.
    if (fields.size() >= 5 && fields[1] == local && fields[2] == listening_peer && all_digits32(fields[4])) {
      pids.push_back(platform::encode_utf8(fields[4]));
    }
    if (nl == std::u32string::npos) break;
    start = nl + 1;
  }
  return pids;
}

bool tasklist_shows_node(std::string_view output) {
  // The lossy round trip makes any byte sequence searchable; only ASCII letters change case.
  std::string lower = platform::encode_utf8(platform::decode_utf8_lossy(output));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower.find("node.exe") != std::string::npos;
}

namespace {

class WindowsToolTable final : public ListenerTable {
 public:
  explicit WindowsToolTable(ToolRunner& tools) : tools_(tools) {}

  std::vector<std::string> loopback_listeners(std::uint16_t port) override {
    auto out = tools_.run("netstat", {"-ano", "-p", "TCP"});
    if (!out) return {};
    return parse_netstat_listeners(*out, port);
  }
  bool is_node(const std::string& pid) override {
    auto out = tools_.run("tasklist", {"/FI", "PID eq " + pid, "/FO", "CSV", "/NH"});
    // When tasklist cannot start, the empty output counts as not Node, so that process is left
    // running.
    return tasklist_shows_node(out.value_or(""));
  }
  // The port is not used here, and taskkill's outcome is ignored.
  void end(const std::string& pid, std::uint16_t) override { (void)tools_.run("taskkill", {"/PID", pid, "/F"}); }

 private:
  ToolRunner& tools_;
};

}  // namespace

std::unique_ptr<ListenerTable> make_windows_tool_listener_table(ToolRunner& tools) {
  return std::make_unique<WindowsToolTable>(tools);
}

}  // namespace lark::localhost
