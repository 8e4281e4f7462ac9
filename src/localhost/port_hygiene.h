#pragma once
// The host's TCP port and the processes around it: the probe, the three timed
// waits, ending a host left over from the former version, and the listener
// tables that clean-up reads (netstat/tasklist on Windows, /proc on Linux).
// The waits sleep: call them on a worker thread, never on the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "localhost/seams.h"
#include "platform/result.h"

namespace lark::localhost {

inline constexpr std::chrono::milliseconds kProbeTimeout{250};
inline constexpr std::chrono::milliseconds kPortFreeWait{5000};
inline constexpr std::chrono::milliseconds kPortReadyWait{20000};
inline constexpr std::chrono::milliseconds kPortPollInterval{150};
inline constexpr std::chrono::milliseconds kTokenWait{5000};
inline constexpr std::chrono::milliseconds kTokenPollInterval{100};

inline constexpr const char* kStartTimeoutMessage =
    "Lark didn't start in time. Try again, or connect to an existing host below.";
inline constexpr const char* kTokenMissingMessage = "Lark started but its setup key was not created.";
inline constexpr const char* kStartStoppedMessage = "Lark stopped its host before it finished starting.";

/// Opens and at once closes a TCP connection to 127.0.0.1:`port` (IPv4 only),
/// waiting at most `timeout`. Refused, timed out or any other failure: false.
bool tcp_port_in_use(std::uint16_t port, std::chrono::milliseconds timeout = kProbeTimeout);

// Each wait also ends as soon as `stop` is requested, as if its time were up.

/// Returns once the port is free or 5 s after the call began (the port may still be held).
void wait_port_free(std::uint16_t port, PortProbe& probe, Clock& clock, std::stop_token stop = {});

/// True once the port accepts connections; false when 20 s passed without.
bool wait_port_ready(std::uint16_t port, PortProbe& probe, Clock& clock, std::stop_token stop = {});

/// The trimmed content of home/admin.token, read every 100 ms for up to 5 s. A
/// file that still has `left_over` as its stamp is taken as not written yet.
Result<std::string> wait_for_admin_token(const std::filesystem::path& home, FileSystem& fs, Clock& clock,
                                         const std::optional<std::string>& left_over = std::nullopt,
                                         std::stop_token stop = {});

/// Ends every Node.js process listening on exactly 127.0.0.1:`port`. Never fails;
/// a listener that is not Node, or bound to another address, is left alone.
void stop_stale_host(std::uint16_t port, ListenerTable& table);

// ---- Windows: netstat, tasklist, taskkill ----------------------------------

/// Process numbers on lines of `netstat -ano -p TCP` whose local address is exactly
/// 127.0.0.1:`port` and whose foreign address is 0.0.0.0:0, in order.
std::vector<std::string> parse_netstat_listeners(std::string_view output, std::uint16_t port);

/// True when tasklist's output, ASCII letters lower-cased, contains "node.exe".
bool tasklist_shows_node(std::string_view output);

/// Runs the system's tools for the Windows listener table.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  /// Runs a tool (hidden, in the shell's directory and environment), waits for
  /// it to end and gives its standard output; nothing when it cannot be started.
  virtual std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) = 0;
};

/// The system's tools run for real: hidden (no console window), input and
/// errors on the null device, output captured (platform::run_for_output).
std::unique_ptr<ToolRunner> make_system_tool_runner();

/// The listener table read through netstat, tasklist and taskkill run by
/// `tools`, which must outlive it.
std::unique_ptr<ListenerTable> make_windows_tool_listener_table(ToolRunner& tools);

/// This system's listener table: /proc on Linux, netstat, tasklist and
/// taskkill on Windows.
std::unique_ptr<ListenerTable> make_system_listener_table();

// ---- Linux: /proc -------------------------------------------------------------

/// Socket inodes of rows of /proc/net/tcp in state LISTEN whose local address is
/// exactly 127.0.0.1:`port`.
std::vector<std::string> parse_proc_net_tcp(std::string_view table, std::uint16_t port);

/// Ends a process by its number.
class ProcessEnder {
 public:
  virtual ~ProcessEnder() = default;
  virtual void end(int pid) = 0;
};

/// The listener table read from a /proc tree (`proc_root`, normally "/proc").
/// Without `ender`, processes are ended by the race-free real procedure, which
/// re-checks through a process descriptor that the number still names the
/// same Node.js listener before it signals; an `ender` must outlive the table.
std::unique_ptr<ListenerTable> make_proc_listener_table(std::filesystem::path proc_root = "/proc",
                                                        ProcessEnder* ender = nullptr);

}  // namespace lark::localhost
