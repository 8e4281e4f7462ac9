#pragma once
// Decoding a command's arguments. A missing key or a value of another type
// ends the request with the argument failure naming the key and the command;
// the body never runs. The value itself is never quoted in the message, since
// it may be a secret.

#include <string>
#include <string_view>

#include "platform/bridge.h"
#include "platform/key_store.h"
#include "platform/result.h"

namespace lark::commands {

/// `invalid args `<key>` for command `<command>`: <why>`.
std::string argument_failure(std::string_view command, std::string_view key, std::string_view why);

/// The text under `key`, or the argument failure.
Result<std::string> text_arg(const Json& args, std::string_view command, std::string_view key);

/// The text under `key` held as a secret: the copy is zeroed when released.
Result<platform::SecretText> secret_arg(const Json& args, std::string_view command, std::string_view key);

/// The boolean under `key`, or the argument failure ("true" as text is not a boolean).
Result<bool> bool_arg(const Json& args, std::string_view command, std::string_view key);

}  // namespace lark::commands
