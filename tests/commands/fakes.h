/*
 * Test doubles for the platform key store, process launcher and autostart switch that the command
 * table calls. Each one appends what it was asked into public members that tests read back.
 * Setting the optional failure text on the key store or launcher makes every later call fail with
 * that exact text. The failing call is still recorded first. The key store keeps secrets in a
 * plain map keyed by entry target. The launcher hands back a child that reports it has already
 * exited. The autostart switch only flips a flag.
 */
#pragma once
// Fakes for the command table's side effects. Each records what was asked of it.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/key_store.h"
#include "platform/process.h"

namespace lark::testing {

class FakeKeyStore : public platform::KeyStore {
 public:
  // The call is recorded before the failure check, so a failing write still appears in calls. A
  // second write to the same target overwrites the first.
  Result<void> write(const platform::KeyStoreEntry& e, const platform::SecretText& s) override {
    calls.push_back("write " + e.target);
    if (failure) return fail(*failure);
    entries[e.target] = s.str();
    return {};
  }
  // A missing target is a success holding an empty optional, which the table reports as null. This
  // is kept apart from a set failure, which returns the failure text.
  Result<std::optional<platform::SecretText>> read(const platform::KeyStoreEntry& e) override {
    calls.push_back("read " + e.target);
    if (failure) return fail(*failure);
    auto it = entries.find(e.target);
    if (it == entries.end()) return std::optional<platform::SecretText>();
    return std::optional<platform::SecretText>(platform::SecretText(it->second));
  }
  // Erasing a target that is not in the map is a no-op and still succeeds, so deleting twice gives
  // two successes.
  Result<void> erase(const platform::KeyStoreEntry& e) override {
    calls.push_back("erase " + e.target);
    if (failure) return fail(*failure);
    entries.erase(e.target);
    return {};
  }
  std::map<std::string, std::string> entries;
  std::vector<std::string> calls;
  std::optional<std::string> failure;
};

// Stands for a process that has already finished: a fixed pid, a terminate that always succeeds, a
// wait that returns exit code 0 at once, and running reports false.
class FakeChild : public platform::ChildProcess {
 public:
  int pid() const override { return 4242; }
  Result<void> terminate() override { return {}; }
  std::optional<int> wait_for(std::chrono::milliseconds) override { return 0; }
  bool running() override { return false; }
};

class FakeLauncher : public platform::ProcessLauncher {
 public:
  // The mutex guards the record, because the table may call launch from its background thread. The
  // spec is pushed before the failure check, so a refused launch still counts as an attempt here.
  Result<std::unique_ptr<platform::ChildProcess>> launch(const platform::LaunchSpec& launch_spec) override {
    std::lock_guard lock(mutex);
    launched.push_back(launch_spec);
    if (failure) return fail(*failure);
    return std::unique_ptr<platform::ChildProcess>(std::make_unique<FakeChild>());
  }
  std::mutex mutex;
  std::vector<platform::LaunchSpec> launched;
  std::optional<std::string> failure;
};

class FakeAutostart : public platform::Autostart {
 public:
  // Never fails; it reports whatever the last set stored, starting from false.
  Result<bool> enabled() override {
    calls.push_back("get");
    return on;
  }
  // The record reads as "set true <exe>" or "set false <exe>", with the path taken verbatim, and
  // the table tests match that exact text.
  Result<void> set(bool enabled, const std::filesystem::path& exe) override {
    calls.push_back(std::string("set ") + (enabled ? "true " : "false ") + exe.string());
    on = enabled;
    return {};
  }
  bool on = false;
  std::vector<std::string> calls;
};

}  // namespace lark::testing
