/*
 * Fills only the platform seams; the executable, run_background, keep_child and the subsystem
 * callbacks stay empty for the shell to set.
 */
#include "commands/commands.h"


namespace lark::commands {

CommandDeps platform_deps() {
  CommandDeps deps;
  deps.key_store = platform::make_key_store();
  deps.autostart = platform::make_autostart();
  deps.launcher = platform::make_process_launcher();
  deps.random = platform::make_system_random();
  deps.env = platform::make_process_environment();
  return deps;
}

}  // namespace lark::commands
