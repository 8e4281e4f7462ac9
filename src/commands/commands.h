#pragma once
// The real side effects of the thirteen commands the document may call.

#include "commands/command_table.h"

namespace lark::commands {

/// Key store, autostart, launcher, random source and environment of this
/// platform. The shell adds the executable, the worker, the
/// child reaper and the callbacks into the other subsystems.
CommandDeps platform_deps();

}  // namespace lark::commands
