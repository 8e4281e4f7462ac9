// The local host's files as the shell reads them (config.json for the port,
// admin.token for the token), and the UTF-8 readers under them, checked
// against an independent check of well-formed UTF-8 and against each other.
#include <string>

#include "fuzz.h"
#include "localhost/host_files.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = lark::fuzz::as_text(data, size);
  namespace lh = lark::localhost;
  namespace lp = lark::platform;

  const std::uint16_t port = lh::parse_host_port(text);
  FUZZ_CHECK(port >= 1);

  const bool valid = lark::fuzz::well_formed_utf8(text);
  FUZZ_CHECK(lp::is_valid_utf8(text) == valid);

  const auto strict = lp::decode_utf8_strict(text);
  FUZZ_CHECK(strict.has_value() == valid);
  if (strict) FUZZ_CHECK(lp::encode_utf8(*strict) == text);
  const std::string lossy = lp::encode_utf8(lp::decode_utf8_lossy(text));
  FUZZ_CHECK(lark::fuzz::well_formed_utf8(lossy));
  if (valid) FUZZ_CHECK(lossy == text);

  const std::string repaired = lp::repair_utf8(text);
  FUZZ_CHECK(lark::fuzz::well_formed_utf8(repaired));
  FUZZ_CHECK((repaired == text) == valid);
  FUZZ_CHECK(lp::repair_utf8(repaired) == repaired);

  const auto token = lh::parse_admin_token(text);
  FUZZ_CHECK(token.has_value() == valid);
  if (token) {
    FUZZ_CHECK(text.find(*token) != std::string_view::npos);
    const auto cps = lp::decode_utf8_strict(*token);
    FUZZ_CHECK(cps.has_value());
    if (!cps->empty()) {
      FUZZ_CHECK(!lp::is_unicode_white_space(cps->front()));
      FUZZ_CHECK(!lp::is_unicode_white_space(cps->back()));
    }
  }
  return 0;
}
