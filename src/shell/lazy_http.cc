/*
 * Defers loading the network module until the first HTTP request: each method asks loaded() for
 * the real client and forwards the request to it unchanged.
 */
#include "shell/lazy_http.h"

#include <mutex>

#include "platform/loadable.h"

namespace lark::shell {
namespace {

class LazyHttp final : public platform::HttpClient {
 public:
  explicit LazyHttp(std::filesystem::path module) : module_(std::move(module)) {}

  Result<platform::HttpAnswer> get(const platform::HttpGet& request) override {
    auto client = loaded();
    if (!client) return fail(client.error());
    return client.value()->get(request);
  }

  Result<platform::HttpAnswer> get_to_file(const platform::HttpGet& request, const std::filesystem::path& file) override {
    auto client = loaded();
    if (!client) return fail(client.error());
    return client.value()->get_to_file(request, file);
  }

 private:
  Result<platform::HttpClient*> loaded() {
    // The lock is held only while loading; the forwarded request runs after it is released.
    std::lock_guard lock(mutex_);
    // After one success the module is not loaded again; a failure leaves client_ empty, so the
    // next call tries again.
    if (client_) return client_.get();
    auto entry = platform::module_symbol(module_, kNetModuleEntry);
    if (!entry) return fail(entry.error() + " Try reinstalling Lark.");
    using Make = platform::HttpClient* (*)();
    // The entry is called as a factory returning a new client, which client_ then owns for the
    // life of this object.
    client_.reset(reinterpret_cast<Make>(entry.value())());
    if (!client_) return fail(std::string("Lark's network module could not start. Try reinstalling Lark."));
    return client_.get();
  }

  const std::filesystem::path module_;
  std::mutex mutex_;
  std::unique_ptr<platform::HttpClient> client_;
};

}  // namespace

std::unique_ptr<platform::HttpClient> make_lazy_release_http(std::filesystem::path module) {
  return std::make_unique<LazyHttp>(std::move(module));
}

}  // namespace lark::shell
