/*
 * Reads typed values out of a request's JSON arguments. Each reader goes through find_arg for the
 * object and key checks, then checks the value's type. Every failure is built by argument_failure,
 * whose reason names only the wanted and found types, never the value. The optional readers treat
 * a missing or null key as absent before falling back to the required path, so a present value of
 * the wrong type still fails.
 */
#include "platform/bridge_args.h"

namespace lark {
namespace {

// Signed, unsigned and floating values all read "a number", so integer_arg given 1.5 reports
// "expected an integer, got a number".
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
Result<const Json*> find_arg(const Json& args, std::string_view name, std::string_view key) {
  // Checked first so that find is never called on a non-object; arguments sent as an array give
  // "expected an argument object, got an array".
  if (!args.is_object()) {
    return fail(argument_failure(name, key, std::string("expected an argument object, got ") + type_name(args)));
  }
  auto it = args.find(key);
  if (it == args.end()) return fail(argument_failure(name, key, "missing required key " + std::string(key)));
  // Points into `args`, so it stays good only while `args` lives; each reader dereferences it at
  // once.
  return &*it;
}

std::string expected(const char* wanted, const Json& got) {
  return std::string("expected ") + wanted + ", got " + type_name(got);
}

}  // namespace

std::string argument_failure(std::string_view name, std::string_view key, std::string_view why) {
  std::string m = "invalid args `";
  m.append(key).append("` for command `").append(name).append("`: ").append(why);
  return m;
}

Result<std::string> text_arg(const Json& args, std::string_view name, std::string_view key) {
  auto v = find_arg(args, name, key);
  if (!v) return fail(v.error());
  const Json& j = *v.value();
  if (!j.is_string()) return fail(argument_failure(name, key, expected("text", j)));
  return j.get_ref<const std::string&>();
}

Result<platform::SecretText> secret_arg(const Json& args, std::string_view name, std::string_view key) {
  auto v = find_arg(args, name, key);
  if (!v) return fail(v.error());
  const Json& j = *v.value();
  if (!j.is_string()) return fail(argument_failure(name, key, expected("text", j)));
  // Built from a reference into the request, so the secret is copied once, straight into
  // SecretText's reserved buffer, with no std::string in between.
  return platform::SecretText(j.get_ref<const std::string&>());
}

Result<bool> bool_arg(const Json& args, std::string_view name, std::string_view key) {
  auto v = find_arg(args, name, key);
  if (!v) return fail(v.error());
  const Json& j = *v.value();
  if (!j.is_boolean()) return fail(argument_failure(name, key, expected("a boolean", j)));
  return j.get<bool>();
}

Result<long long> integer_arg(const Json& args, std::string_view name, std::string_view key) {
  auto v = find_arg(args, name, key);
  if (!v) return fail(v.error());
  const Json& j = *v.value();
  // is_number_integer holds for signed and unsigned integers but not for floats, so 2.0 fails
  // where 2 passes.
  if (!j.is_number_integer()) return fail(argument_failure(name, key, expected("an integer", j)));
  return j.get<long long>();
}

Result<std::optional<std::string>> optional_text_arg(const Json& args, std::string_view name, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(key);
    // When `args` is not an object this check is skipped, and text_arg below reports the wrong
    // kind of arguments.
    if (it == args.end() || it->is_null()) return std::optional<std::string>();
  }
  // A present, non-null value must still be text: 5 fails with "expected text, got a number".
  auto text = text_arg(args, name, key);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(text).value());
}

Result<std::vector<std::pair<std::string, std::string>>> pair_list_arg(const Json& args, std::string_view name,
                                                                       std::string_view key) {
  std::vector<std::pair<std::string, std::string>> out;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return out;
  }
  auto v = find_arg(args, name, key);
  if (!v) return fail(v.error());
  const Json& list = *v.value();
  constexpr const char* kPairs = "expected a list of [name, value] pairs";
  if (!list.is_array()) return fail(argument_failure(name, key, kPairs));
  // An empty array gives an empty list. The first bad element fails the whole list, names no index
  // and returns nothing read so far.
  for (const Json& pair : list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return fail(argument_failure(name, key, kPairs));
    }
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

}  // namespace lark
