#include "localhost/host_files.h"

#include <nlohmann/json.hpp>

#include "platform/utf8.h"

namespace lark::localhost {

namespace fs = std::filesystem;

std::optional<std::string> env_path_value(const platform::Environment& env, const char* name) {
  auto v = env.get(name);
  // An empty value would make the home the current directory: treat it as unset.
  if (!v || v->empty() || !platform::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

fs::path path_from_utf8(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string path_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::optional<fs::path> host_home_dir(const platform::Environment& env) {
  for (const char* name : {"LARK_HOST_DIR", "VALE_HOST_DIR"}) {
    if (auto v = env_path_value(env, name)) return path_from_utf8(*v);
  }
  return default_host_home(env);
}

std::uint16_t parse_host_port(std::string_view config_json) {
  auto doc = nlohmann::json::parse(config_json, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return kDefaultHostPort;  // a parse failure is "discarded", not an object
  auto it = doc.find("port");
  if (it == doc.end()) return kDefaultHostPort;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v >= 1 && v <= 65535) return static_cast<std::uint16_t>(v);
  } else if (it->is_number_float()) {
    // The host reads 8080.0 and 8.08e3 as the integer 8080; the shell must probe
    // the port the host listens on.
    double v = it->get<double>();
    if (v >= 1 && v <= 65535 && v == static_cast<double>(static_cast<std::uint16_t>(v))) {
      return static_cast<std::uint16_t>(v);
    }
  }
  return kDefaultHostPort;
}

std::string config_with_port(std::optional<std::string_view> config_json, std::uint16_t port) {
  nlohmann::ordered_json doc;
  if (config_json) doc = nlohmann::ordered_json::parse(*config_json, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) doc = nlohmann::ordered_json::object();
  doc["port"] = port;
  return doc.dump(2) + "\n";
}

std::uint16_t read_host_port(FileSystem& fs, const fs::path& home) {
  auto text = fs.read_file(home / "config.json", kHostFileLimit);
  return text ? parse_host_port(*text) : kDefaultHostPort;
}

std::optional<std::string> parse_admin_token(std::string_view content) {
  auto cps = platform::decode_utf8_strict(content);
  if (!cps) return std::nullopt;
  std::size_t b = 0, e = cps->size();
  while (b < e && platform::is_unicode_white_space((*cps)[b])) ++b;
  while (e > b && platform::is_unicode_white_space((*cps)[e - 1])) --e;
  return platform::encode_utf8(std::u32string_view(*cps).substr(b, e - b));
}

Result<void> copy_dir_recursive(FileSystem& fs, const fs::path& from, const fs::path& to) {
  if (auto r = fs.create_directories(to); !r) return r;
  auto entries = fs.list_directory(from);
  if (!entries) return fail(entries.error());
  for (const auto& e : entries.value()) {
    // Links are never descended into, so a link loop cannot recurse.
    auto r = e.is_directory ? copy_dir_recursive(fs, from / path_from_utf8(e.name), to / path_from_utf8(e.name))
                            : fs.copy_file(from / path_from_utf8(e.name), to / path_from_utf8(e.name));
    if (!r) return r;
  }
  return {};
}

void migrate_legacy_home(FileSystem& fs, const fs::path& legacy, const fs::path& home) {
  if (fs.exists(home / "state.json") || !fs.exists(legacy / "state.json")) return;
  // As copy_dir_recursive, but the former host's admin.token stays behind: it
  // belongs to a process that is gone, and a copy would be read as the new host's
  // token before the new host writes its own. What was copied before a failure
  // stays; the host copes with a partial home.
  if (!fs.create_directories(home)) return;
  auto entries = fs.list_directory(legacy);
  if (!entries) return;
  for (const auto& e : entries.value()) {
    if (e.name == "admin.token") continue;
    auto r = e.is_directory ? copy_dir_recursive(fs, legacy / path_from_utf8(e.name), home / path_from_utf8(e.name))
                            : fs.copy_file(legacy / path_from_utf8(e.name), home / path_from_utf8(e.name));
    if (!r) return;
  }
}

}  // namespace lark::localhost
