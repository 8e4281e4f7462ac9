// Windows installs come from the installer, never as a per-user bundle: no
// bundle folder exists here, so no version of one was ever put back.

#include "platform/bundle.h"

namespace lark::platform {

std::vector<std::string> versions_failed_to_start(const std::filesystem::path&) { return {}; }

}  // namespace lark::platform
