#pragma once
// The shell's managed state: three objects that live for the whole process and
// that any handler or command can reach.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace lark {

/// A downloaded, verified update: its descriptor and the package bytes.
struct PendingUpdatePackage {
  std::string version;
  std::string current;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // checked again right before the install
  std::vector<unsigned char> bytes;
};

struct ShellState {
  // LocalHost: the host process this shell started, if any. Held only to swap
  // or take the handle (and, before an update install, while ending it).
  std::mutex local_host_mutex;
  std::unique_ptr<platform::ChildProcess> local_host;

  // PendingUpdate.
  std::mutex pending_update_mutex;
  std::optional<PendingUpdatePackage> pending_update;

  // InstallOnQuit.
  std::atomic<bool> install_on_quit{true};

  // This program's own path (for autostart and link registration).
  std::filesystem::path executable;
};

}  // namespace lark
