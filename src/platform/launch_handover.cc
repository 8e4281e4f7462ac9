#include "platform/launch_handover.h"

#include <cstdint>

namespace lark::platform {
namespace {

constexpr std::string_view kMagic = "lark-launch-1";

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

struct Reader {
  std::string_view in;
  std::optional<std::uint32_t> u32() {
    if (in.size() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[k])) << (8 * k);
    in.remove_prefix(4);
    return v;
  }
  std::optional<std::string> text() {
    auto n = u32();
    if (!n || *n > in.size()) return std::nullopt;
    std::string s(in.substr(0, *n));
    in.remove_prefix(*n);
    if (!valid_utf8(s) || s.find('\0') != std::string::npos) return std::nullopt;
    return s;
  }
};

}  // namespace

Result<std::string> encode_launch_request(const LaunchRequest& request) {
  if (request.args.size() > kHandoverMaxArgs) {
    return fail("Lark is already running, and this start has too many arguments to hand over to it.");
  }
  std::string out(kMagic);
  put_u32(out, static_cast<std::uint32_t>(request.args.size()));
  for (const std::string* s : {&request.cwd}) {
    put_u32(out, static_cast<std::uint32_t>(s->size()));
    out += *s;
  }
  for (const auto& a : request.args) {
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  if (out.size() > kHandoverMaxBytes) {
    return fail("Lark is already running, and this start's arguments are too long to hand over to it.");
  }
  if (!decode_launch_request(out)) {
    return fail("Lark is already running, and this start's arguments are not text it can hand over.");
  }
  return out;
}

std::optional<LaunchRequest> decode_launch_request(std::string_view block) {
  if (block.size() > kHandoverMaxBytes || block.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  Reader r{block.substr(kMagic.size())};
  auto count = r.u32();
  if (!count || *count > kHandoverMaxArgs) return std::nullopt;
  LaunchRequest req;
  auto cwd = r.text();
  if (!cwd) return std::nullopt;
  req.cwd = std::move(*cwd);
  for (std::uint32_t k = 0; k < *count; ++k) {
    auto a = r.text();
    if (!a) return std::nullopt;
    req.args.push_back(std::move(*a));
  }
  // Nothing may follow: a longer block is not ours.
  if (!r.in.empty()) return std::nullopt;
  return req;
}

}  // namespace lark::platform
