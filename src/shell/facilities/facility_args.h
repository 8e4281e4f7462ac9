#pragma once
// Decoding facility arguments. Failures read like command argument failures:
// `invalid args `<key>` for command `<name>`: <why>`, without the value.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bridge.h"
#include "platform/result.h"

namespace lark::facilities {

std::string argument_failure(std::string_view op, std::string_view key, std::string_view why);
Result<std::string> text_arg(const Json& args, std::string_view op, std::string_view key);
Result<long long> integer_arg(const Json& args, std::string_view op, std::string_view key);
/// [[name, value]...]; a missing key or null gives no headers.
Result<std::vector<std::pair<std::string, std::string>>> header_list_arg(const Json& args, std::string_view op,
                                                                         std::string_view key);

}  // namespace lark::facilities
