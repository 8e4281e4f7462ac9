#include "commands/commands.h"

#include "commands/command_table.h"
#include "commands/launching.h"
#include "localhost/local_host.h"
#include "update/update.h"

namespace lark::commands {

void register_commands(BridgeRouter& router, ShellState& state) {
  CommandDeps deps;
  deps.key_store = platform::make_key_store();
  deps.autostart = platform::make_autostart();
  deps.launcher = platform::make_process_launcher();
  deps.random = os_random;
  deps.env = process_env;
  deps.host_name = system_host_name;
  deps.terminal = [] {
    auto path = process_env("PATH");
    return find_terminal(path ? *path : "/usr/local/bin:/usr/bin:/bin");
  };
  deps.run_background = run_on_worker;
  deps.ensure_local_host = localhost::ensure_local_host;
  deps.update_check = update::update_check;
  deps.update_install = update::update_install;
  register_command_table(router, state, std::move(deps));
}

}  // namespace lark::commands
