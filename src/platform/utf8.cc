/*
 * UTF-8 decoding and encoding around one strict decoder, decode_one; the public functions differ
 * only in what they do with its failures: stop, substitute U+FFFD, copy in U+FFFD's bytes, or
 * return false. Every result, failed or not, has a length of at least one byte, so each loop moves
 * forward.
 */
#include "platform/utf8.h"

namespace lark::platform {

namespace {

// One UTF-8 sequence at s[i]: the code point and its length, or nothing when the
// bytes there do not start a valid sequence (overlong forms, surrogates and
// values above U+10FFFF included); `len` is then how many bytes to skip.
struct Decoded {
  char32_t cp = 0;
  std::size_t len = 0;
  bool ok = false;
};

Decoded decode_one(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out as leads since they could only encode values below 0x80 (overlong); F5
  // and above would pass U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // E0 A0 is the lowest second byte that is not overlong, and ED 9F the highest below the
    // surrogates U+D800 to U+DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    // Likewise F0 90 is the lowest non-overlong start of four bytes, and F4 8F the highest below
    // U+110000.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0, k, false};
    unsigned char b = byte(i + k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    // A bad byte is not counted in len, so it is read again as a lead: E0 80 fails with len 1,
    // then 80 alone fails, giving two U+FFFD in decode_utf8_lossy.
    if (b < min || b > max) return {0, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  const Decoded d = decode_one(s, i);
  i += d.len;
  if (!d.ok) return std::nullopt;
  return d.cp;
}

std::optional<std::u32string> decode_utf8_strict(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_one(s, i);
    if (!d.ok) return std::nullopt;
    out.push_back(d.cp);
    i += d.len;
  }
  return out;
}

std::u32string decode_utf8_lossy(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_one(s, i);
    out.push_back(d.ok ? d.cp : U'\uFFFD');
    i += d.len;
  }
  return out;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_one(s, i);
    if (d.ok) out.append(s.substr(i, d.len));
    else out += "\xEF\xBF\xBD";
    i += d.len;
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_one(s, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

// U+00E9 takes two bytes: 0xC0|(0xE9>>6) = C3 and 0x80|(0xE9&0x3F) = A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // With the list above this is the Unicode White_Space property; U+2000 to U+200A are the
      // typographic spaces.
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace lark::platform
