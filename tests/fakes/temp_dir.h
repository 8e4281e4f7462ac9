#pragma once
// A folder of a test's own under the system's temporary folder, removed with
// everything in it when the test is done. Its name holds a label, the test's
// name and random digits, so tests run in parallel (several CTest processes,
// several checkouts on one machine) never share one.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace lark::testing {

class TempDir {
 public:
  /// Makes a new, empty folder named "lark-<label>-<test>-<digits>".
  explicit TempDir(std::string_view label) {
    std::string name = "lark-" + std::string(label);
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) name += "-" + std::string(test->name());
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) return;
      if (ec) throw std::filesystem::filesystem_error("cannot make a temporary folder", path_, ec);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// Removes the folder and everything in it; a failure is ignored.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  operator const std::filesystem::path&() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace lark::testing
