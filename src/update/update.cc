#include "update/update.h"

#include <utility>

#ifndef LARK_UPDATE_PUBKEY
#define LARK_UPDATE_PUBKEY ""
#endif

namespace lark::update {
namespace {

// Linux builds carry no installer step: a configured key still cannot lead
// to an install here, and saying so beats pretending to look.
constexpr std::string_view kNoInstallerHere =
    "Lark can't install updates on this system yet. Please install new releases by hand.";

}  // namespace

bool pubkey_configured(std::string_view pubkey) {
  if (pubkey.empty()) return false;
  if (pubkey.size() >= 7 && pubkey.substr(0, 7) == "REPLACE") return false;
  return true;
}

bool updater_configured() { return pubkey_configured(LARK_UPDATE_PUBKEY); }

void start_update_watch(ShellState& /*state*/, EmitFn /*emit*/) {
  // Without a usable key the watch would never announce anything, and this
  // build has no release check behind a configured key: nothing to start.
}

void install_pending_on_quit(ShellState& state) {
  std::optional<PendingUpdatePackage> taken;
  {
    std::unique_lock lock(state.pending_update_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    taken = std::exchange(state.pending_update, std::nullopt);
  }
  // Nothing is ever stored while updates are off; a package that somehow got
  // here is dropped with the process, as a failed install would be.
}

Result<OrderedJson> update_check(ShellState& /*state*/) {
  if (!updater_configured()) return fail(std::string(kUpdatesNotEnabled));
  return fail(std::string(kNoInstallerHere));
}

Result<void> update_install(ShellState& /*state*/) {
  if (!updater_configured()) return fail(std::string(kUpdatesNotEnabled));
  return fail(std::string(kNoInstallerHere));
}

void set_install_on_quit(ShellState& state, bool enabled) { state.install_on_quit.store(enabled); }

}  // namespace lark::update
