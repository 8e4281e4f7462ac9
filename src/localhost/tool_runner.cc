/*
 * Gives ToolRunner its system implementation: each run launches the program with its arguments and
 * a hidden console, and returns whatever platform::run_for_output returns, an optional string.
 */
#include "localhost/port_hygiene.h"
#include "platform/process.h"

namespace lark::localhost {
namespace {

class SystemTools final : public ToolRunner {
 public:
  std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) override {
    platform::LaunchSpec launch_spec;
    launch_spec.program = program;
    launch_spec.args = args;
    launch_spec.console = platform::Console::hidden;
    return platform::run_for_output(launch_spec);
  }
};

}  // namespace

std::unique_ptr<ToolRunner> make_system_tool_runner() { return std::make_unique<SystemTools>(); }

}  // namespace lark::localhost
