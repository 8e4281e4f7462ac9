#pragma once
// Per-user bundles for tests: a program folder as the packaging script lays
// it out, and a bundle packed from one with the system's tar.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace lark::testing {

inline void write_file(const std::filesystem::path& p, const std::string& text, bool executable = false) {
  namespace fs = std::filesystem;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

/// The program folder of `version`: a program (a shell script), the network
/// module, the host, the desktop entry and the packaging file.
inline void app_folder(const std::filesystem::path& folder, const std::string& version,
                       const std::string& packaging = "bundle\n") {
  write_file(folder / "lark", "#!/bin/sh\n# lark " + version + "\n", true);
  write_file(folder / "liblark_net.so", "module " + version);
  write_file(folder / "host/src/index.js", "// host " + version + "\n");
  write_file(folder / "share/applications/lark.desktop", "[Desktop Entry]\n");
  write_file(folder / "packaging", packaging);
}

/// Packs `stage/lark-<version>` (made with app_folder, then given to
/// `change`) and whatever else `change` put in `stage` into the gzip tar
/// `out`, as the packaging script packs it; `tar_extra` goes to tar before
/// the members. False when tar failed.
inline bool make_bundle(const std::filesystem::path& stage, const std::filesystem::path& out,
                        const std::string& version, const std::function<void(const std::filesystem::path&)>& change = {},
                        const std::vector<std::string>& tar_extra = {}) {
  namespace fs = std::filesystem;
  app_folder(stage / ("lark-" + version), version);
  if (change) change(stage);
  platform::LaunchSpec tar;
  tar.program = "tar";
  tar.args = {"--sort=name", "--owner=0", "--group=0", "--numeric-owner", "-C", stage.string(), "-czf", out.string()};
  tar.args.insert(tar.args.end(), tar_extra.begin(), tar_extra.end());
  for (const auto& e : fs::directory_iterator(stage)) tar.args.push_back(e.path().filename().string());
  tar.detach = false;
  auto child = platform::make_process_launcher()->launch(tar);
  return child && child.value()->wait_for(std::chrono::seconds(30)) == 0;
}

}  // namespace lark::testing
