/*
 * Packs a second start's working folder and arguments into one block for the running instance, and
 * reads such a block back. A block holds a fixed prefix and the argument count, then the folder
 * and each argument as a length followed by its bytes. encode_launch_request checks its own output
 * with decode_launch_request, so any block it returns is one the decoder accepts.
 */
#include "platform/launch_handover.h"

#include <cstdint>

#include "platform/utf8.h"

namespace lark::platform {
namespace {

constexpr std::string_view kMagic = "lark-launch-1";

void put_u32(std::string& out, std::uint32_t v) {
  // Little-endian: 300 is written as the bytes 2C 01 00 00.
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
    // A length past the remaining bytes fails before anything is copied. Invalid UTF-8 or an
    // embedded NUL also fail.
    if (!n || *n > in.size()) return std::nullopt;
    std::string s(in.substr(0, *n));
    in.remove_prefix(*n);
    if (!is_valid_utf8(s) || s.find('\0') != std::string::npos) return std::nullopt;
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
  // Decoding catches arguments that are not valid UTF-8 or hold a NUL, which the size checks above
  // cannot.
  if (!decode_launch_request(out)) {
    return fail("Lark is already running, and this start's arguments are not text it can hand over.");
  }
  return out;
}

std::optional<LaunchRequest> decode_launch_request(std::string_view block) {
  if (block.size() > kHandoverMaxBytes || block.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  Reader r{block.substr(kMagic.size())};
  auto count = r.u32();
  // The count is bounded before the loop, so an oversized count cannot make it read on.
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
