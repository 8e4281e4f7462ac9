#include <dlfcn.h>

#include "platform/loadable.h"

namespace lark::platform {

Result<void*> module_symbol(const std::filesystem::path& file, const std::string& symbol) {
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
