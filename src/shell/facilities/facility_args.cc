/*
 * Pulls typed values out of a bridge command's JSON object. Each failure carries a message built
 * by argument_failure that names the key and the command but never the value.
 */
#include "shell/facilities/facility_args.h"

namespace lark::facilities {

// For example, ("ws:send", "id", "expected an integer") gives "invalid args `id` for command
// `ws:send`: expected an integer".
std::string argument_failure(std::string_view op, std::string_view key, std::string_view why) {
  std::string m = "invalid args `";
  m.append(key).append("` for command `").append(op).append("`: ").append(why);
  return m;
}

Result<std::string> text_arg(const Json& args, std::string_view op, std::string_view key) {
  // An args value that is not an object counts as missing the key.
  if (!args.is_object() || !args.contains(key)) return fail(argument_failure(op, key, "missing required key " + std::string(key)));
  const Json& v = args[std::string(key)];
  if (!v.is_string()) return fail(argument_failure(op, key, "expected text"));
  return v.get<std::string>();
}

Result<long long> integer_arg(const Json& args, std::string_view op, std::string_view key) {
  if (!args.is_object() || !args.contains(key)) return fail(argument_failure(op, key, "missing required key " + std::string(key)));
  const Json& v = args[std::string(key)];
  // A float such as 1.0 fails here; signed and unsigned integers pass.
  if (!v.is_number_integer()) return fail(argument_failure(op, key, "expected an integer"));
  return v.get<long long>();
}

Result<std::vector<std::pair<std::string, std::string>>> header_list_arg(const Json& args, std::string_view op,
                                                                         std::string_view key) {
  std::vector<std::pair<std::string, std::string>> out;
  // A missing key, a null value or a non-object args gives an empty list rather than a failure,
  // while one malformed pair fails the whole list.
  if (!args.is_object() || !args.contains(key) || args[std::string(key)].is_null()) return out;
  const Json& v = args[std::string(key)];
  if (!v.is_array()) return fail(argument_failure(op, key, "expected a list of [name, value] pairs"));
  for (const Json& pair : v) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return fail(argument_failure(op, key, "expected a list of [name, value] pairs"));
    }
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

}  // namespace lark::facilities
