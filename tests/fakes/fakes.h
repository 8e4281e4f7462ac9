#pragma once
// Fakes of the shared seams (platform/seams.h) and of the platform's key
// store, autostart, process launch and HTTP. Each records what was asked of it.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/autostart.h"
#include "platform/key_store.h"
#include "platform/process.h"
#include "platform/seams.h"

namespace lark::testing {

class FakeEnv final : public platform::Environment {
 public:
  FakeEnv() = default;
  FakeEnv(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars(vars) {}
  std::optional<std::string> get(const std::string& name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> names() const override {
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k);
    return out;
  }
  std::optional<std::string> host_name() const override { return host; }

  std::map<std::string, std::string> vars;
  std::optional<std::string> host;
};

/// Counts up from 0 (or `first`) byte by byte, or fails: after writing
/// `fail_after` bytes when that is set.
class CountingRandom final : public platform::RandomSource {
 public:
  CountingRandom() = default;
  explicit CountingRandom(unsigned first) : next_(first) {}
  bool fill(unsigned char* out, std::size_t n) override {
    ++calls;
    for (std::size_t i = 0; i < n; ++i) {
      if (fail_after && i == *fail_after) return false;
      out[i] = static_cast<unsigned char>(next_++);
    }
    return !(fail_after && n >= *fail_after);
  }
  int calls = 0;
  std::optional<std::size_t> fail_after;

 private:
  unsigned next_ = 0;
};

class FakeKeyStore : public platform::KeyStore {
 public:
  Result<void> write(const platform::KeyStoreEntry& e, const platform::SecretText& s) override {
    calls.push_back("write " + e.target);
    if (failure) return fail(*failure);
    entries[e.target] = s.str();
    return {};
  }
  Result<std::optional<platform::SecretText>> read(const platform::KeyStoreEntry& e) override {
    calls.push_back("read " + e.target);
    if (failure) return fail(*failure);
    auto it = entries.find(e.target);
    if (it == entries.end()) return std::optional<platform::SecretText>();
    return std::optional<platform::SecretText>(platform::SecretText(it->second));
  }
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

class FakeAutostart : public platform::Autostart {
 public:
  Result<bool> enabled() override {
    calls.push_back("get");
    return on;
  }
  Result<void> set(bool enabled, const std::filesystem::path& exe) override {
    calls.push_back(std::string("set ") + (enabled ? "true " : "false ") + exe.string());
    on = enabled;
    return {};
  }
  bool on = false;
  std::vector<std::string> calls;
};

/// A started process that runs until terminated (or, when it `obeys_stop`,
/// until asked to stop); with a log, every call is written there ("stop 42",
/// "terminate 42", "wait 42", "release 42" when dropped).
class FakeChild final : public platform::ChildProcess {
 public:
  explicit FakeChild(int pid = 4242, std::vector<std::string>* log = nullptr, bool obeys_stop = true)
      : pid_(pid), log_(log), obeys_stop_(obeys_stop) {}
  ~FakeChild() override { note("release"); }
  int pid() const override { return pid_; }
  Result<void> terminate() override {
    note("terminate");
    if (ended_) return fail("No such process");
    ended_ = true;
    return {};
  }
  Result<void> request_stop() override {
    note("stop");
    if (ended_) return fail("No such process");
    if (obeys_stop_) ended_ = true;
    return {};
  }
  std::optional<int> wait_for(std::chrono::milliseconds) override {
    note("wait");
    if (ended_) return 137;
    return std::nullopt;
  }
  bool running() override { return !ended_; }

 private:
  void note(const char* what) {
    if (log_ != nullptr) log_->push_back(std::string(what) + " " + std::to_string(pid_));
  }
  int pid_;
  std::vector<std::string>* log_;
  bool obeys_stop_;
  bool ended_ = false;
};

/// Records every launch; hands out FakeChild processes numbered from 1000
/// that log into `log`, or fails with `failure`.
class FakeLauncher final : public platform::ProcessLauncher {
 public:
  Result<std::unique_ptr<platform::ChildProcess>> launch(const platform::LaunchSpec& launch_spec) override {
    std::lock_guard lock(mutex);
    launched.push_back(launch_spec);
    if (failure) return fail(*failure);
    int pid = next_pid++;
    if (on_launch) on_launch(launch_spec);
    return std::unique_ptr<platform::ChildProcess>(std::make_unique<FakeChild>(pid, &log));
  }
  std::mutex mutex;
  std::vector<platform::LaunchSpec> launched;
  std::optional<std::string> failure;
  std::function<void(const platform::LaunchSpec&)> on_launch;
  std::vector<std::string> log;
  int next_pid = 1000;
};

/// Answers GETs from `answers` by address (404 for any other), within the
/// request's size limit, and records each request. get_to_file writes the
/// body to the file it is given.
class FakeHttpClient final : public platform::HttpClient {
 public:
  Result<platform::HttpAnswer> get(const platform::HttpGet& request) override { return answer(request); }
  Result<platform::HttpAnswer> get_to_file(const platform::HttpGet& request, const std::filesystem::path& file) override {
    auto got = answer(request);
    if (!got) return got;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << got.value().body;
    got.value().body.clear();
    return got;
  }

  std::mutex mutex;
  std::map<std::string, platform::HttpAnswer> answers;
  std::vector<platform::HttpGet> asked;  // `cancel` is not kept valid
  std::optional<std::string> failure;

 private:
  Result<platform::HttpAnswer> answer(const platform::HttpGet& request) {
    std::lock_guard lock(mutex);
    asked.push_back(request);
    if (failure) return fail(*failure);
    auto it = answers.find(request.url);
    platform::HttpAnswer out = it == answers.end() ? platform::HttpAnswer{404, "Not Found", "", {}, 0} : it->second;
    if (out.body.size() > request.max_bytes) return fail("The answer from " + request.url + " is too large");
    out.received = out.body.size();
    return out;
  }
};

}  // namespace lark::testing
