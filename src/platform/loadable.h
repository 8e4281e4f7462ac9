#pragma once
// Code loaded when first needed rather than at start: a shared module beside
// the executable, opened once and kept for the life of the process (the TLS
// libraries such a module pulls in do not support being unloaded).

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace lark::platform {

/// The address of `symbol` in the module at `file`, loading it on first use.
/// Fails with a sentence naming the module and the loader's reason, or, on
/// POSIX systems, saying why a module another user could have put there is
/// not loaded (platform/path_trust.h).
Result<void*> module_symbol(const std::filesystem::path& file, const std::string& symbol);

/// The folder of the running executable (symbolic links resolved); empty when
/// it cannot be told.
std::filesystem::path executable_dir();

}  // namespace lark::platform
