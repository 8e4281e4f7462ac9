// Request paths of the app's own scheme, as the web view hands them to the
// shell: whatever is asked, the answer is one of the embedded files, served
// whole, with the policy header on HTML and nowhere else.
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fuzz.h"
#include "shell/assets.h"

namespace {

using lark::shell::Asset;
using lark::shell::AssetTable;

struct Plain {
  const char* path;
  const char* body;
};

// Sorted by path, as the build's table is.
constexpr std::array<Plain, 6> kFiles{{
    {"/about.html", "<p>about</p>"},
    {"/assets/app.js", "console.log(1)"},
    {"/assets/style.css", "body{}"},
    {"/docs/index.html", "<p>docs</p>"},
    {"/index.html", "<!doctype html><title>Lark</title>"},
    {"/lark/idle.png", "\x89PNG\r\n\x1a\n...."},
}};

std::string compress(std::string_view in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::abort();
  }
  out.resize(size);
  return out;
}

struct Table {
  std::vector<std::string> packed;
  std::vector<Asset> assets;
  Table() {
    for (const auto& f : kFiles) packed.push_back(compress(f.body));
    for (size_t i = 0; i < kFiles.size(); ++i) assets.push_back({kFiles[i].path, packed[i]});
  }
  AssetTable table() const { return AssetTable(assets.data(), assets.size()); }
};

const Plain* file_named(std::string_view path) {
  for (const auto& f : kFiles) {
    if (path == f.path) return &f;
  }
  return nullptr;
}

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'";

}  // namespace

// The build's embedded document is generated with the program; this target
// serves its own table and links none.
namespace lark::shell {
AssetTable embedded_assets() { return AssetTable(nullptr, 0); }
std::span<const std::string_view> injected_scripts() { return {}; }
std::span<const std::string_view> injected_script_hashes() { return {}; }
std::span<const std::string_view> app_icons() { return {}; }
}  // namespace lark::shell

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Table fixture;
  const std::string_view request = lark::fuzz::as_text(data, size);

  const auto served = lark::shell::serve_asset(fixture.table(), request, kPolicy);
  FUZZ_CHECK(served.status == 200);
  const Plain* file = file_named(served.path);
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(served.path.find("..") == std::string::npos);
  FUZZ_CHECK(served.body == file->body);
  const bool html = served.path.ends_with(".html");
  FUZZ_CHECK(served.headers.size() == (html ? 1u : 0u));
  if (html) FUZZ_CHECK(served.headers[0].second == kPolicy);
  FUZZ_CHECK(!served.content_type.empty());

  // Decoding never adds bytes, never decodes a NUL, and leaves text without
  // escapes as it is.
  if (const auto decoded = lark::shell::percent_decode(request)) {
    FUZZ_CHECK(decoded->size() <= request.size());
    FUZZ_CHECK(std::count(decoded->begin(), decoded->end(), '\0') == std::count(request.begin(), request.end(), '\0'));
    if (request.find('%') == std::string_view::npos) FUZZ_CHECK(*decoded == request);
  } else {
    FUZZ_CHECK(request.find('%') != std::string_view::npos);
  }

  // The same bytes as a policy text and as a damaged asset.
  const std::array<std::string_view, 1> hashes{"'sha256-AAAA'"};
  const std::string policy = lark::shell::csp_with_hashes(request, hashes);
  FUZZ_CHECK(policy.find("'sha256-AAAA'") != std::string::npos);
  FUZZ_CHECK(policy.size() >= request.size());
  (void)lark::shell::brotli_decode(request);
  FUZZ_CHECK(!lark::shell::content_type_for(request, request).empty());
  return 0;
}
