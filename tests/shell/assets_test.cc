/*
 * Tests how the shell serves its embedded document. serve_asset resolves a request path in a
 * sorted AssetTable of Brotli-compressed files, falls back to the host page, and decompresses the
 * body. It types the body with content_type_for and adds a Content-Security-Policy header only to
 * HTML. csp_with_hashes and the built-in hashes of the injected scripts are checked against each
 * other. The real embedded table must be sorted, decode fully and contain every path its host page
 * references. Fixture builds a small table from plain text using pack.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "shell/config.h"

namespace lark::shell {
namespace {

// The output buffer is sized by the encoder's worst-case bound plus slack. BrotliEncoderCompress
// writes the real length back into size, which then trims the string. A false return fails the
// calling test through EXPECT_TRUE.
std::string pack(const std::string& in) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Passing the length 16 keeps the embedded zero bytes that a char-pointer constructor would stop
// at. Content sniffing needs the whole head, as the four-byte "RIFF" case below shows.
const std::string kWebp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + "pixels";

// A small document: a host page, a script, a style sheet, a picture, a page
// with a name of its own and a folder with an index.
struct Fixture {
  std::vector<std::pair<std::string, std::string>> files = {
      {"/index.html", "<!doctype html><title>Lark</title>"},
      {"/about.html", "<p>about</p>"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/assets/app.js", "console.log(1)"},
      {"/assets/app.css", "body{}"},
      {"/assets/a b.js", "spaced"},
      {"/lark/hero.webp", kWebp},
  };
  std::vector<std::string> packed;
  std::vector<Asset> assets;
  Fixture() {
    // Files are sorted before packing, so files, packed and assets share one index order and the
    // table is in path order.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) packed.push_back(pack(f.second));
    for (size_t i = 0; i < files.size(); ++i) assets.push_back({files[i].first, packed[i]});
  }
  // Each call builds a fresh AssetTable from assets' storage, given as a pointer and a count.
  AssetTable table() const { return AssetTable(assets.data(), assets.size()); }
};

// A request is served from its exact entry, from path + ".html" or from path + "/index.html". Any
// other request gets the host page with status 200. This includes doubled slashes, different case,
// a decoded NUL and a path climbing with "..".
TEST(AssetServing, ResolvesRequestPaths) {
  Fixture fx;
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/lark/hero.webp/", "/lark/hero.webp"},  // a trailing "/" is dropped
      {"/lark/hero.webp", "/lark/hero.webp"},
      {"/about", "/about.html"},                // path + ".html"
      {"/docs", "/docs/index.html"},            // path + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/settings/threads", "/index.html"},     // the document's own routes
      {"/assets/a%20b.js", "/assets/a b.js"},   // percent-decoded
      {"/assets/app.js//", "/index.html"},      // only one "/" is dropped
      {"/ASSETS/APP.JS", "/index.html"},        // lookup is exact
      {"/%00", "/index.html"},                  // a NUL never reaches the lookup
      {"/../index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    ServedAsset a = serve_asset(fx.table(), c.request, "policy");
    EXPECT_EQ(a.status, 200) << c.request;
    EXPECT_EQ(a.path, c.served) << c.request;
  }
}

TEST(AssetServing, DecompressesAndTypesBodies) {
  Fixture fx;
  struct Case {
    const char* request;
    const char* type;
    const char* body_start;
  } cases[] = {
      {"/", "text/html", "<!doctype html>"},
      {"/assets/app.js", "text/javascript", "console.log"},
      {"/assets/app.css", "text/css", "body"},
      {"/lark/hero.webp", "image/webp", "RIFF"},
  };
  for (const auto& c : cases) {
    ServedAsset a = serve_asset(fx.table(), c.request, "policy");
    EXPECT_EQ(a.content_type, c.type) << c.request;
    // rfind with position 0 only looks for the prefix at the start, so this is a starts-with check
    // on the decompressed body.
    EXPECT_EQ(a.body.rfind(c.body_start, 0), 0u) << c.request;
  }
}

TEST(AssetServing, PolicyHeaderOnlyOnHtml) {
  Fixture fx;
  // "/unknown" falls back to the host page, so it carries the header too. The header follows the
  // file served, not the request.
  for (const char* path : {"/", "/about", "/docs/", "/unknown"}) {
    ServedAsset a = serve_asset(fx.table(), path, "the-policy");
    ASSERT_EQ(a.headers.size(), 1u) << path;
    EXPECT_EQ(a.headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(a.headers[0].second, "the-policy");
  }
  for (const char* path : {"/assets/app.js", "/lark/hero.webp/"}) {
    EXPECT_TRUE(serve_asset(fx.table(), path, "the-policy").headers.empty()) << path;
  }
}

// 404 comes only when nothing matches and there is no "/index.html" to fall back to. A stream cut
// in half gives 500, and so does a stream followed by extra bytes. Decoding must therefore consume
// the input exactly to the stream's end.
TEST(AssetServing, FailsOnlyWithoutHostPageOrOnDamage) {
  std::string good = pack("x");
  Asset only_script[] = {{"/app.js", good}};
  ServedAsset missing = serve_asset(AssetTable(only_script, 1), "/nothing", "p");
  EXPECT_EQ(missing.status, 404);

  std::string damaged = pack("<html>");
  damaged.resize(damaged.size() / 2);
  Asset broken[] = {{"/index.html", damaged}};
  EXPECT_EQ(serve_asset(AssetTable(broken, 1), "/", "p").status, 500);

  std::string trailing = pack("<html>") + "junk";
  Asset padded[] = {{"/index.html", trailing}};
  EXPECT_EQ(serve_asset(AssetTable(padded, 1), "/", "p").status, 500);
}

// Extensions match regardless of case ("/a.JS"). Without a known extension in the last path
// segment, the head bytes are sniffed, and an unmatched or too-short head gives
// application/octet-stream.
TEST(ContentTypes, ByExtensionThenByContent) {
  struct Case {
    const char* path;
    std::string head;
    const char* type;
  } cases[] = {
      {"/index.html", "", "text/html"},
      {"/a.JS", "", "text/javascript"},
      {"/a.mjs", "", "text/javascript"},
      {"/s.css", "", "text/css"},
      {"/i.svg", "", "image/svg+xml"},
      {"/f.woff2", "", "font/woff2"},
      {"/lark/hero.webp", kWebp, "image/webp"},
      {"/picture", kWebp, "image/webp"},
      {"/picture", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"/dir.js/picture", kWebp, "image/webp"},  // only the last segment's extension counts
      {"/blob", "plain bytes", "application/octet-stream"},
      {"/short.webp", "RIFF", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path, c.head), c.type) << c.path;
}

// The hash sources are appended to script-src only, not to script-src-elem. If there is no
// script-src, one is added at the end. An empty list returns the policy unchanged.
TEST(ContentSecurityPolicy, HashSourcesJoinScriptSrc) {
  const std::string_view two[] = {"'sha256-AAA='", "'sha256-BBB='"};
  struct Case {
    std::string policy;
    std::string expected;
  } cases[] = {
      {"default-src 'self'; script-src 'self'; style-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self'"},
      {"script-src 'self'", "script-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
      {"default-src 'self'; script-src-elem 'self'; script-src 'none'",
       "default-src 'self'; script-src-elem 'self'; script-src 'none' 'sha256-AAA=' 'sha256-BBB='"},
      {"default-src 'self'", "default-src 'self'; script-src 'sha256-AAA=' 'sha256-BBB='"},
  };
  for (const auto& c : cases) EXPECT_EQ(csp_with_hashes(c.policy, two), c.expected) << c.policy;
  EXPECT_EQ(csp_with_hashes("script-src 'self'", {}), "script-src 'self'");
}

TEST(ContentSecurityPolicy, BuiltInHashesMatchTheInjectedScripts) {
  auto scripts = injected_scripts();
  auto hashes = injected_script_hashes();
  ASSERT_FALSE(scripts.empty());
  ASSERT_EQ(scripts.size(), hashes.size());
  for (size_t i = 0; i < scripts.size(); ++i) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    // Each script's SHA-256 is encoded as padded standard base64 and wrapped as a CSP hash source.
    // If a script is edited without updating its built-in hash, the test fails here.
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(scripts[i].data()), scripts[i].size());
    // sodium_base64_ENCODED_LEN counts the terminating NUL, so b64 can be concatenated as a C
    // string.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    EXPECT_EQ(hashes[i], std::string("'sha256-") + b64 + "'");
  }
  EXPECT_NE(bridge_init_script().find("__LARK__"), std::string_view::npos);

  // The shipped policy must begin with default-src 'self', and the first hash must land directly
  // after script-src 'self'.
  std::string header = csp_with_hashes(config::kContentSecurityPolicy, hashes);
  EXPECT_NE(header.find(std::string("script-src 'self' ") + std::string(hashes[0])), std::string::npos);
  EXPECT_EQ(header.rfind("default-src 'self'; ", 0), 0u);
}

TEST(EmbeddedDocument, EveryAssetDecodesAndTheHostPageReferencesExist) {
  AssetTable table = embedded_assets();
  ASSERT_NE(table.find("/index.html"), nullptr);
  std::set<std::string> paths;
  std::string previous;
  for (const Asset& a : table.all()) {
    EXPECT_LT(previous, std::string(a.path)) << "table must be sorted for lookup";
    previous = std::string(a.path);
    EXPECT_TRUE(brotli_decode(a.brotli).has_value()) << a.path;
    paths.insert(std::string(a.path));
  }
  std::string page = *brotli_decode(table.find("/index.html")->brotli);
  // The regex captures root-relative src and href values. Requiring at least one match keeps the
  // check from passing on a page that references nothing.
  std::regex ref(R"re((?:src|href)="(/[^"]+)")re");
  int refs = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), ref); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(paths.count((*it)[1].str())) << (*it)[1].str() << " is referenced but not embedded";
    ++refs;
  }
  EXPECT_GT(refs, 0);
  EXPECT_NE(page.find("<title>Lark</title>"), std::string::npos);
  EXPECT_FALSE(app_icons().empty());
}

// Malformed or incomplete escapes stay as literal text. A sequence decoding to NUL makes the whole
// result empty, which is consistent with "/%00" being served the host page above.
TEST(PercentDecoding, Cases) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"/a%20b", "/a b"}, {"/%41%42", "/AB"}, {"/%e2%9c%93", "/\xe2\x9c\x93"},
      {"/%zz", "/%zz"},   {"/%4", "/%4"},     {"/50%", "/50%"},
      {"/%00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lark::shell
