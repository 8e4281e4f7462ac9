/*
 * Encodes bytes as padded standard base64. Each three bytes form a 24-bit number that yields four
 * 6-bit alphabet indices. One trailing byte gets "==" and two trailing bytes get "=".
 */
#include "platform/base64.h"

namespace lark::platform {

std::string base64_encode(std::span<const unsigned char> bytes) {
  const unsigned char* data = bytes.data();
  const std::size_t size = bytes.size();
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // (size + 2) / 3 * 4 rounds up to whole groups. For example, 32 bytes reserve 44 characters: ten
  // full groups plus one padded group.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    const unsigned v = unsigned{data[i]} << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    const unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace lark::platform
