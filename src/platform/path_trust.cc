#include "platform/path_trust.h"

#include <vector>

namespace lark::platform {

namespace fs = std::filesystem;

std::optional<std::string> path_trust_problem(const fs::path& path, const OwnerOf& owner_of, std::uint32_t me) {
  const fs::path normal = path.lexically_normal();
  const auto refusal = [&](const fs::path& which, const std::string& why) {
    const std::string named = which == normal ? "it" : "the folder " + which.string();
    return "Lark won't use " + normal.string() + ": " + named + " " + why + ".";
  };
  if (!normal.is_absolute()) return "Lark won't use " + normal.string() + ": it is not an absolute path.";
  // The root is one step ("/", or a drive's "C:\\"): a drive name alone
  // ("C:") names that drive's current folder, not a place on the path.
  std::vector<fs::path> steps{normal.root_path()};
  for (const auto& part : normal.relative_path()) steps.push_back(steps.back() / part);
  for (const auto& step : steps) {
    const auto owner = owner_of(step);
    if (!owner) return refusal(step, "cannot be checked");
    if (owner->user != me && owner->user != 0) {
      return refusal(step, "belongs to another user of this computer, who could have put it there");
    }
    const bool last = step == normal;
    if (owner->others_can_write && (last || !owner->sticky)) {
      return refusal(step, "can be changed by other users of this computer");
    }
  }
  return std::nullopt;
}

}  // namespace lark::platform
