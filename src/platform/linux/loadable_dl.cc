#include <dlfcn.h>

#include "platform/loadable.h"
#include "platform/path_trust.h"

namespace lark::platform {

Result<void*> module_symbol(const std::filesystem::path& file, const std::string& symbol) {
  // The module runs as the person: one another user could have put (or could
  // replace) beside a program copied into a shared folder is never loaded.
  if (auto problem = path_trust_problem(file, disk_path_owner, current_user())) return fail(*problem);
  // RTLD_LOCAL keeps the module's libraries out of the global namespace, and
  // the handle is never closed: a second call finds the same module loaded.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail("Lark couldn't load " + file.filename().string() + " (" + (why ? why : "unknown reason") + ").");
  }
  dlerror();
  void* found = dlsym(handle, symbol.c_str());
  if (found == nullptr) return fail("Lark couldn't load " + file.filename().string() + ": " + symbol + " is missing.");
  return found;
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace lark::platform
