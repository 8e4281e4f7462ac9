#pragma once
// The updater's HTTP client lives in a module of its own (libcurl and its TLS
// stack, several MiB once loaded) that is opened at the first update request:
// most sessions never make one before the first check, and builds without a
// release key never do.

#include <filesystem>
#include <memory>

#include "platform/seams.h"

namespace lark::shell {

/// The name of the network module, beside the executable.
inline constexpr const char* kNetModule = "liblark_net.so";
/// Its one entry point: `platform::HttpClient* lark_net_release_http_client()`,
/// a new client the caller owns.
inline constexpr const char* kNetModuleEntry = "lark_net_release_http_client";

/// An HttpClient that loads `module` on first use and forwards to the client
/// it makes; a module that cannot be loaded fails that request (and the next
/// one tries again).
std::unique_ptr<platform::HttpClient> make_lazy_release_http(std::filesystem::path module);

}  // namespace lark::shell
