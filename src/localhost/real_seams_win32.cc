// The disk behind the supervisor on Windows. Paths are UTF-8 in and out; only
// regular files are read or copied (a pipe or device in place of a file would
// block or never end), and a replacement is written beside the file and
// renamed over it in one step.

#include <windows.h>

#include <algorithm>
#include <system_error>

#include "localhost/host_files.h"
#include "localhost/real_seams.h"
#include "platform/windows/system_error_win32.h"

namespace lark::localhost {

namespace fs = std::filesystem;

namespace {

struct File {
  HANDLE h;
  explicit File(HANDLE v) : h(v) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

Result<void> last_error() { return fail(platform::system_error_text(GetLastError())); }

// Opened for reading without keeping the writer, or a rename over the file, out.
File open_shared(const fs::path& path, DWORD access, DWORD flags) {
  return File(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, flags, nullptr));
}

class DiskFileSystem final : public StdFileSystemPart {
 public:
  bool exists(const fs::path& path) override {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
  }

  std::optional<std::string> read_file(const fs::path& path, std::size_t limit) override {
    File file = open_shared(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
    if (!file.ok() || GetFileType(file.h) != FILE_TYPE_DISK) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.h, &size) || static_cast<unsigned long long>(size.QuadPart) > limit) return std::nullopt;
    std::string data;
    char buf[8192];
    DWORD n = 0;
    for (;;) {
      if (!ReadFile(file.h, buf, sizeof buf, &n, nullptr)) return std::nullopt;
      if (n == 0) break;
      data.append(buf, n);
      if (data.size() > limit) return std::nullopt;
    }
    return data;
  }

  std::optional<std::string> stamp(const fs::path& path) override {
    // Directories too: no access rights are asked for, only the metadata.
    File file = open_shared(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.ok() || !GetFileInformationByHandle(file.h, &info)) return std::nullopt;
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + "." +
           std::to_string(info.nFileIndexLow) + ":" + std::to_string(info.nFileSizeHigh) + "." +
           std::to_string(info.nFileSizeLow) + ":" + std::to_string(info.ftLastWriteTime.dwHighDateTime) + "." +
           std::to_string(info.ftLastWriteTime.dwLowDateTime);
  }

  Result<void> copy_file(const fs::path& from, const fs::path& to) override {
    {
      File source = open_shared(from, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
      if (!source.ok()) return last_error();
      if (GetFileType(source.h) != FILE_TYPE_DISK) return fail(path_utf8(from) + " is not a regular file");
    }
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return last_error();
    return {};
  }

  Result<void> replace_file(const fs::path& path, std::string_view content) override {
    fs::path temp = path;
    temp += L".new";
    {
      File file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file.ok()) return last_error();
      std::size_t done = 0;
      while (done < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
        DWORD n = 0;
        if (!WriteFile(file.h, content.data() + done, chunk, &n, nullptr) || n == 0) {
          auto error = last_error();
          CloseHandle(file.h);
          file.h = INVALID_HANDLE_VALUE;
          DeleteFileW(temp.c_str());
          return error;
        }
        done += n;
      }
      if (!FlushFileBuffers(file.h)) {
        auto error = last_error();
        CloseHandle(file.h);
        file.h = INVALID_HANDLE_VALUE;
        DeleteFileW(temp.c_str());
        return error;
      }
    }
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      auto error = last_error();
      DeleteFileW(temp.c_str());
      return error;
    }
    return {};
  }

  // Access lists are not read here: an existing path is reported as the
  // person's own and closed to others. The installer's folders (under
  // Program Files, or the person's own LocalAppData) keep other users out.
  std::optional<platform::PathOwner> owner(const fs::path& path) override {
    if (!exists(path)) return std::nullopt;
    return platform::PathOwner{current_user_id(), false, false};
  }
};

}  // namespace

std::uint32_t current_user_id() { return 0; }

// std::filesystem reports Win32 codes in the system category.
std::string disk_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return platform::system_error_text(static_cast<unsigned long>(ec.value()));
  return ec.message();
}

std::unique_ptr<FileSystem> make_disk_file_system() { return std::make_unique<DiskFileSystem>(); }

}  // namespace lark::localhost
