/*
 * Each extractor looks the key up with find_arg, which fails when `args` is not an object or lacks
 * the key, then checks the JSON type and returns the value or a failure built by argument_failure.
 * Failure text names only the type found, never the value.
 */
#include "commands/args.h"

namespace lark::commands {
namespace {

// Integer, unsigned and float all read "a number", so {"enabled": 1} fails bool_arg with "expected
// a boolean, got a number".
const char* type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "text";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unsupported value";
  }
}

// The value under `key`, or the failure that says why there is none.
Result<const Json*> find_arg(const Json& args, std::string_view command, std::string_view key) {
  // A null or array `args` fails before any lookup, e.g. "expected an argument object, got null".
  if (!args.is_object()) {
    return fail(argument_failure(command, key, std::string("expected an argument object, got ") + type_name(args)));
  }
  auto it = args.find(key);
  if (it == args.end()) return fail(argument_failure(command, key, "missing required key " + std::string(key)));
  // The pointer points into `args` and is valid only while `args` lives.
  return &*it;
}

}  // namespace

// For example, ("autostart_set", "enabled", "missing required key enabled") gives "invalid args
// `enabled` for command `autostart_set`: missing required key enabled".
std::string argument_failure(std::string_view command, std::string_view key, std::string_view why) {
  std::string m = "invalid args `";
  m.append(key).append("` for command `").append(command).append("`: ").append(why);
  return m;
}

Result<std::string> text_arg(const Json& args, std::string_view command, std::string_view key) {
  auto v = find_arg(args, command, key);
  if (!v) return fail(v.error());
  const Json& j = *v.value();
  if (!j.is_string()) return fail(argument_failure(command, key, std::string("expected text, got ") + type_name(j)));
  return j.get_ref<const std::string&>();
}

Result<platform::SecretText> secret_arg(const Json& args, std::string_view command, std::string_view key) {
  auto v = find_arg(args, command, key);
  if (!v) return fail(v.error());
  const Json& j = *v.value();
  if (!j.is_string()) return fail(argument_failure(command, key, std::string("expected text, got ") + type_name(j)));
  return platform::SecretText(j.get_ref<const std::string&>());
}

Result<bool> bool_arg(const Json& args, std::string_view command, std::string_view key) {
  auto v = find_arg(args, command, key);
  if (!v) return fail(v.error());
  const Json& j = *v.value();
  if (!j.is_boolean()) return fail(argument_failure(command, key, std::string("expected a boolean, got ") + type_name(j)));
  // There is no coercion: 0, 1 and "true" are all rejected.
  return j.get<bool>();
}

}  // namespace lark::commands
