// The updater's files on Windows. The profile lies under the user's own
// %LOCALAPPDATA%, whose permissions already keep other users out, so
// "private" here means a real folder of that profile: a junction or other
// reparse point in its place is refused. Names get six random characters
// from the system's generator, and a file is created only if it is new.

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/windows/system_error_win32.h"
#include "update/files.h"

namespace lark::update {
namespace {

namespace fs = std::filesystem;

Result<void> last_error() { return fail(platform::system_error_text(GetLastError())); }

/// `<dir>/<prefix>` and six characters of [A-Za-z0-9].
fs::path random_name(const fs::path& dir, std::string_view prefix) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  std::string name(prefix);
  for (unsigned char r : random) name += kChars[r % (sizeof kChars - 1)];
  return dir / name;
}

/// Tries new names until one is created (or fails for another reason than
/// being taken).
template <typename Make>
Result<fs::path> new_entry(const fs::path& dir, std::string_view prefix, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = random_name(dir, prefix);
    if (make(candidate)) return candidate;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return fail(platform::system_error_text(error));
  }
  return fail(platform::system_error_text(ERROR_FILE_EXISTS));
}

HANDLE create_new(const fs::path& file) {
  return CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

Result<void> write_all(HANDLE handle, std::span<const unsigned char> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(handle, bytes.data() + done, piece, &wrote, nullptr) || wrote == 0) return last_error();
    done += wrote;
  }
  return {};
}

}  // namespace

Result<fs::path> private_updates_dir(const fs::path& profile) {
  std::error_code ec;
  fs::create_directories(profile, ec);
  const fs::path dir = profile / "updates";
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(last_error().error());
  }
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_error().error());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return fail(dir.string() + " is not a private folder");
  }
  return dir;
}

Result<fs::path> new_private_file(const fs::path& dir, std::string_view prefix) {
  return new_entry(dir, prefix, [](const fs::path& candidate) {
    HANDLE handle = create_new(candidate);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
  });
}

Result<fs::path> new_private_folder(const fs::path& dir, std::string_view prefix) {
  return new_entry(dir, prefix, [](const fs::path& candidate) { return CreateDirectoryW(candidate.c_str(), nullptr) != 0; });
}

Result<void> write_new_file(const fs::path& file, std::span<const unsigned char> bytes) {
  HANDLE handle = create_new(file);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  auto written = write_all(handle, bytes);
  CloseHandle(handle);
  return written;
}

Result<void> replace_file(const fs::path& file, std::string_view text) {
  auto temp = new_private_file(file.parent_path(), file.filename().string() + ".");
  if (!temp) return fail(temp.error());
  HANDLE handle = CreateFileW(temp.value().c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  Result<void> done = handle == INVALID_HANDLE_VALUE ? last_error() : Result<void>{};
  if (done) {
    done = write_all(handle, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    if (done && !FlushFileBuffers(handle)) done = last_error();
  }
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (done && !MoveFileExW(temp.value().c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    done = last_error();
  }
  if (!done) DeleteFileW(temp.value().c_str());
  return done;
}

std::string release_os() { return "windows"; }

std::string machine_arch() {
#if defined(__aarch64__)
  return "aarch64";
#else
  return "x86_64";
#endif
}

}  // namespace lark::update
