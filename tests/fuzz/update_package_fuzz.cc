// Release packages as downloaded: the kind by the first bytes, and the one
// installer inside a zip archive. What is opened names a file that stays in
// its folder and is of the kind its first bytes say.
#include <span>
#include <string>

#include "fuzz.h"
#include "update/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  namespace up = lark::update;

  if (const auto opened = up::open_package(bytes)) {
    const auto& file = opened.value();
    FUZZ_CHECK(file.file_name.find_first_of("/\\") == std::string::npos);
    FUZZ_CHECK(file.file_name != "." && file.file_name != "..");
    FUZZ_CHECK(!file.bytes.empty());
    if (file.file_name.empty()) {
      FUZZ_CHECK(file.bytes.size() == size);
    } else {
      FUZZ_CHECK(file.kind == up::PackageKind::kWindowsExecutable || file.kind == up::PackageKind::kWindowsMsi);
    }
  }
  if (const auto single = up::unzip_single_file(bytes)) {
    FUZZ_CHECK(single.value().first.empty() || single.value().first.back() != '/');
  } else {
    FUZZ_CHECK(!single.error().empty());
  }
  return 0;
}
