// The Windows form of the listener table: the system's netstat, tasklist and
// taskkill, run hidden.

#include "localhost/port_hygiene.h"

namespace lark::localhost {
namespace {

// The tool table with the runner it reads through.
class SystemToolTable final : public ListenerTable {
 public:
  std::vector<std::string> loopback_listeners(std::uint16_t port) override { return table_->loopback_listeners(port); }
  bool is_node(const std::string& pid) override { return table_->is_node(pid); }
  void end(const std::string& pid, std::uint16_t port) override { table_->end(pid, port); }

 private:
  std::unique_ptr<ToolRunner> tools_ = make_system_tool_runner();
  std::unique_ptr<ListenerTable> table_ = make_windows_tool_listener_table(*tools_);
};

}  // namespace

std::unique_ptr<ListenerTable> make_system_listener_table() { return std::make_unique<SystemToolTable>(); }

}  // namespace lark::localhost
