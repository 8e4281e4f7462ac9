// Texts that cross the bridge and may carry a secret: a secret written as a
// JSON string reads back as the same text, in the form the JSON library
// writes; a handled request keeps no text it carried. Input: any bytes,
// used as a text and, when it parses, as a request's JSON.
#include <string>

#include "fuzz.h"
#include "platform/bridge.h"
#include "platform/bridge_text.h"

namespace {

bool no_text_left(const lark::Json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    return s.find_first_not_of('\0') == std::string::npos;
  }
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (!no_text_left(item)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = lark::fuzz::as_text(data, size);

  const std::string quoted = lark::platform::json_string_exact(text);
  if (lark::fuzz::well_formed_utf8(text)) {
    FUZZ_CHECK(quoted == lark::Json(std::string(text)).dump());
    const auto back = lark::Json::parse(quoted, nullptr, false);
    FUZZ_CHECK(back.is_string() && back.get<std::string>() == text);
  }

  auto request = lark::Json::parse(text, nullptr, false);
  if (!request.is_discarded()) {
    lark::platform::wipe_strings(request);
    FUZZ_CHECK(no_text_left(request));
  }
  return 0;
}
