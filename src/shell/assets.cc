/*
 * Serves embedded, Brotli-compressed assets. serve_asset percent-decodes a request path, tries
 * several table paths in turn, decompresses the entry it finds, picks a content type from the
 * extension or the leading bytes, and attaches the given Content-Security-Policy to HTML.
 * csp_with_hashes builds such a policy by adding hash sources to script-src. Errors come back as
 * ServedAsset statuses (404, 500), not as failures.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace lark::shell {

const Asset* AssetTable::find(std::string_view path) const {
  // Binary search, so assets_ must be sorted by path in ascending byte order or entries are
  // missed.
  auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == assets_.end() || it->path != path) return nullptr;
  return &*it;
}

std::string_view bridge_init_script() {
  auto scripts = injected_scripts();
  // The bridge script is the first injected script; an empty view when there are none.
  return scripts.empty() ? std::string_view() : scripts.front();
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands, e.g. "50%zz" stays unchanged.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        char c = static_cast<char>(hi * 16 + lo);
        // A decoded NUL rejects the whole path; serve_asset then falls back to /index.html.
        if (c == '\0') return std::nullopt;
        out.push_back(c);
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

std::string content_type_for(std::string_view path, std::string_view head) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kByExtension{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
  }};
  // Only the last segment's extension counts ("/a.b/c" has none).
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext;
    // Extension matching ignores ASCII case, so "LOGO.PNG" gets image/png.
    for (char c : name.substr(dot)) ext.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    for (const auto& [e, type] : kByExtension) {
      if (e == ext) return std::string(type);
    }
  }
  // With no known extension, the first bytes of the body are checked against a few image
  // signatures; anything else is a plain byte stream.
  if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP") return "image/webp";
  if (head.size() >= 8 && head.substr(0, 8) == "\x89PNG\r\n\x1a\n") return "image/png";
  if (head.size() >= 3 && head.substr(0, 3) == "\xff\xd8\xff") return "image/jpeg";
  if (head.size() >= 6 && (head.substr(0, 6) == "GIF87a" || head.substr(0, 6) == "GIF89a")) return "image/gif";
  return "application/octet-stream";
}

std::string csp_with_hashes(std::string_view policy, std::span<const std::string_view> hash_sources) {
  std::string extra;
  for (auto h : hash_sources) {
    extra += ' ';
    extra += h;
  }
  std::string out(policy);
  if (extra.empty()) return out;
  // Find the script-src directive at a directive boundary (not "script-src-elem").
  size_t pos = 0;
  while ((pos = out.find("script-src", pos)) != std::string::npos) {
    // A match counts only when it starts the policy or follows a space or ';', and is followed by
    // the end, a space or ';'. "script-src-elem" fails the second test, so the search goes on past
    // it.
    bool at_start = pos == 0 || out[pos - 1] == ' ' || out[pos - 1] == ';';
    size_t after = pos + 10;
    bool whole = after == out.size() || out[after] == ' ' || out[after] == ';';
    if (at_start && whole) break;
    pos = after;
  }
  // Example: "default-src 'self'" with one hash h becomes "default-src 'self'; script-src h".
  if (pos == std::string::npos) {
    if (!out.empty() && out.back() != ';') out += ';';
    out += " script-src" + extra;
    return out;
  }
  // The hashes go at the end of the directive, before its ';', so "script-src 'self'; img-src *"
  // becomes "script-src 'self' h; img-src *".
  size_t end = out.find(';', pos);
  if (end == std::string::npos) end = out.size();
  out.insert(end, extra);
  return out;
}

std::optional<std::string> brotli_decode(std::string_view packed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  size_t avail_in = packed.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(packed.data());
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Output is drained through a 64 KiB buffer, appending what each call wrote, until the decoder
  // stops asking for room. A truncated stream ends needing more input and is rejected below.
  std::array<uint8_t, 65536> buf{};
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = buf.size();
    uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  // Trailing bytes after a complete stream mean the table entry is corrupt.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

ServedAsset serve_asset(const AssetTable& table, std::string_view request_path, std::string_view csp_header) {
  ServedAsset out;
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::optional<std::string> decoded = percent_decode(raw);
  std::string path = decoded ? *decoded : std::string();
  if (path.empty()) path = "/index.html";

  const Asset* asset = nullptr;
  // Example: "/docs/" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html". Because
  // /index.html is always last, a 404 happens only when the table lacks it.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if ((asset = table.find(candidate)) != nullptr) break;
  }
  if (asset == nullptr) {
    out.status = 404;
    out.content_type = "text/plain";
    out.body = "Not found";
    return out;
  }
  out.path = std::string(asset->path);
  std::optional<std::string> body = brotli_decode(asset->brotli);
  if (!body) {
    out.status = 500;
    out.content_type = "text/plain";
    out.body = "The embedded file " + out.path + " is damaged.";
    return out;
  }
  out.body = std::move(*body);
  // Sniffing sees at most the first 16 bytes of the decompressed body.
  out.content_type = content_type_for(out.path, std::string_view(out.body).substr(0, 16));
  // Only HTML responses carry the policy header.
  if (ends_with(out.path, ".html")) out.headers.emplace_back("Content-Security-Policy", std::string(csp_header));
  return out;
}

}  // namespace lark::shell
