#pragma once
// The platform's install step, recorded instead of run: what kind of package
// it was handed, the bytes of the file, and whether a restart was asked.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/installer.h"

namespace lark::update::testing {

struct Installed {
  platform::InstallerKind kind;
  std::vector<unsigned char> bytes;
  bool restart;
};

/// Records each install, and fails with `failure` when set.
class RecordingInstaller final : public platform::Installer {
 public:
  RecordingInstaller(std::vector<Installed>& installs, const std::optional<std::string>& failure)
      : installs_(installs), failure_(failure) {}
  Result<void> install(platform::InstallerKind kind, const std::filesystem::path& package, bool restart) override {
    std::ifstream in(package, std::ios::binary);
    installs_.push_back({kind, {std::istreambuf_iterator<char>(in), {}}, restart});
    if (failure_) return fail(*failure_);
    return {};
  }

 private:
  std::vector<Installed>& installs_;
  const std::optional<std::string>& failure_;
};

}  // namespace lark::update::testing
