#pragma once
// The embedded document: a table of Brotli-compressed files built from the
// document's build output, and the serving algorithm of the "lark" scheme.
// Pure functions; any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lark::shell {

/// One embedded file: its absolute path ("/index.html") and its Brotli bytes.
struct Asset {
  std::string_view path;
  std::string_view brotli;
};

/// A table sorted by path; lookup is by exact path.
class AssetTable {
 public:
  constexpr AssetTable(const Asset* first, std::size_t count) : assets_(first, count) {}
  const Asset* find(std::string_view path) const;
  std::span<const Asset> all() const { return assets_; }

 private:
  std::span<const Asset> assets_;
};

/// The document built into this program, and the scripts the shell injects
/// into it with their CSP hash sources ("'sha256-…'"), all fixed at build time.
AssetTable embedded_assets();
std::span<const std::string_view> injected_scripts();
std::span<const std::string_view> injected_script_hashes();

/// The application icon as PNG images, smallest first.
std::span<const std::string_view> app_icons();

/// The bridge initialisation script (the first injected script).
std::string_view bridge_init_script();

struct ServedAsset {
  int status = 200;
  std::string path;  // the asset actually served
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

/// Decodes %XX escapes. Malformed escapes stay as they are; a decoded NUL
/// makes the path unusable and gives nothing.
std::optional<std::string> percent_decode(std::string_view in);

/// The content type of a served file: by extension, else by a look at the
/// first bytes, else "application/octet-stream".
std::string content_type_for(std::string_view path, std::string_view head);

/// The policy header value: `policy` with `hash_sources` added to script-src.
std::string csp_with_hashes(std::string_view policy, std::span<const std::string_view> hash_sources);

/// Serves one request path of the app's origin: drops one trailing "/",
/// percent-decodes, maps "" to "/index.html", then tries the path, path +
/// ".html", path + "/index.html" and "/index.html"; decompresses the asset and
/// adds the CSP header to HTML. Status 404 only when "/index.html" is missing,
/// 500 when an asset does not decompress.
ServedAsset serve_asset(const AssetTable& table, std::string_view request_path, std::string_view csp_header);

/// Brotli-decompresses `packed`; nothing when the bytes are not valid Brotli.
std::optional<std::string> brotli_decode(std::string_view packed);

}  // namespace lark::shell
