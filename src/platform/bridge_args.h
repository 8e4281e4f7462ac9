#pragma once
// Reading a request's arguments, for commands and facilities alike. A missing
// key or a value of another type gives the one argument failure,
// "invalid args `<key>` for command `<name>`: <why>", and the handler replies
// with it before touching anything. The value itself is never quoted in the
// message, since it may be a secret.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bridge.h"
#include "platform/key_store.h"
#include "platform/result.h"

namespace lark {

/// "invalid args `<key>` for command `<name>`: <why>".
std::string argument_failure(std::string_view name, std::string_view key, std::string_view why);

/// The text under `key`.
Result<std::string> text_arg(const Json& args, std::string_view name, std::string_view key);

/// The text under `key` held as a secret: the copy is zeroed when released.
Result<platform::SecretText> secret_arg(const Json& args, std::string_view name, std::string_view key);

/// The boolean under `key` ("true" as text is not a boolean).
Result<bool> bool_arg(const Json& args, std::string_view name, std::string_view key);

/// The integer under `key` (1.5 is not one).
Result<long long> integer_arg(const Json& args, std::string_view name, std::string_view key);

/// The text under `key`; nothing when the key is missing or null.
Result<std::optional<std::string>> optional_text_arg(const Json& args, std::string_view name, std::string_view key);

/// [[name, value]...] under `key`; a missing key or null gives an empty list.
Result<std::vector<std::pair<std::string, std::string>>> pair_list_arg(const Json& args, std::string_view name,
                                                                       std::string_view key);

}  // namespace lark
