#pragma once
// The system's own words for a Win32 error code.

#include <string>

namespace lark::platform {

/// FormatMessageW's text for `code` as UTF-8, without the final full stop and
/// line break; "error <code>" when the system has none.
std::string system_error_text(unsigned long code);

}  // namespace lark::platform
