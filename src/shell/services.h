#pragma once
// The subsystems the shell composes: the local-host supervisor, the updater,
// the command table with its worker and child reaper, and the document's
// facilities. Each owns its state and its threads; this object owns them and
// binds their steps to each other (the updater stops the host before an
// install; the commands reach both through callbacks).
//
// Threads: built and registered on the main thread before the window loads;
// the steps below run on the main thread at quit and exit. Destruction (after
// the loop has stopped) stops the update watch and joins every worker.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "localhost/supervisor.h"
#include "platform/bridge.h"
#include "platform/installer.h"
#include "platform/process.h"
#include "platform/work_queue.h"
#include "shell/facilities/facility_set.h"
#include "update/update.h"

namespace lark::shell {

/// How long an update install waits for its helpers: the defaults, with the
/// restarted program's start deadline from LARK_UPDATE_START_DEADLINE_MS in a
/// build with the automation switch (tests shorten it; releases ignore it).
platform::InstallTimes install_times();

class Services {
 public:
  /// `emit` sends an event to the document from any thread; `request_quit`
  /// asks the application to quit from any thread (after an update install
  /// that restarts).
  Services(std::filesystem::path executable, EmitFn emit, std::function<void()> request_quit,
           platform::InstallTimes install_times = {});
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  /// Adds the thirteen commands and the document's facilities to `router`.
  void register_into(BridgeRouter& router);

  /// The running instance's start: removes the downloads an earlier run left
  /// and starts the update watch. Set-up does not wait for it.
  void start_background();

  /// The quit and exit steps the shell runs (see ShellHooks).
  bool install_on_quit() const { return updater_.install_on_quit(); }
  void install_pending_on_quit() { updater_.install_pending_at_quit(); }
  void stop_local_host() { local_host_.stop(false); }

  /// A link that asked for a new window: opened in the system browser after
  /// the same address checks as open_external_url; anything else is dropped.
  void open_in_browser(const std::string& url);

  /// The document's page went away: what it asked for ends (see FacilitySet::page_gone).
  void page_gone() { facilities_.page_gone(); }

 private:
  std::filesystem::path executable_;
  EmitFn emit_;
  localhost::Supervisor local_host_;
  update::Updater updater_;
  std::shared_ptr<platform::ProcessLauncher> launcher_;
  platform::ChildReaper reaper_;
  // Declared after what their tasks use, so they are joined first.
  platform::WorkQueue command_workers_{2};
  facilities::FacilitySet facilities_;
};

}  // namespace lark::shell
