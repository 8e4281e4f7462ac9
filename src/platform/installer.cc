// The install step shared by both systems: the times a bundle install waits,
// and the Installer seam over install_release (installer_linux.cc,
// installer_win32.cc).

#include "platform/installer.h"

#include <cerrno>
#include <cstdlib>

namespace lark::platform {

namespace {

class ReleaseInstaller final : public Installer {
 public:
  ReleaseInstaller(std::filesystem::path executable, InstallTimes times)
      : executable_(std::move(executable)), times_(times) {}
  Result<void> install(InstallerKind kind, const std::filesystem::path& package, bool restart) override {
    return install_release(kind, package, executable_, restart, times_);
  }

 private:
  std::filesystem::path executable_;
  InstallTimes times_;
};

}  // namespace

std::unique_ptr<Installer> make_installer(std::filesystem::path executable, InstallTimes times) {
  return std::make_unique<ReleaseInstaller>(std::move(executable), times);
}

InstallTimes install_times_from(const std::optional<std::string>& start_deadline_ms, bool honoured) {
  InstallTimes times;
  if (!honoured || !start_deadline_ms || start_deadline_ms->empty()) return times;
  const std::string& text = *start_deadline_ms;
  if (text.find_first_not_of("0123456789") != std::string::npos) return times;
  errno = 0;
  char* end = nullptr;
  const unsigned long long ms = std::strtoull(text.c_str(), &end, 10);
  // Longer than the default's ten times is a mistake, not a slower machine.
  if (errno != 0 || *end != '\0' || ms == 0 || ms > 600000) return times;
  times.start = std::chrono::milliseconds(ms);
  return times;
}

}  // namespace lark::platform
