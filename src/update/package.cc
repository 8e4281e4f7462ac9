/*
 * Tells update packages apart by their leading bytes and turns a package into the installer file
 * to run. kind_of matches the four signatures: a Windows executable, an MSI, a Linux ELF program
 * and a gzip bundle. A package matching none of them may still be a zip archive, which
 * unzip_single_file reads through its central directory and which must hold exactly one file.
 * package_suits judges a downloaded file by its first eight bytes, and open_package_file reads a
 * zip whole and writes its installer into a new private folder for the caller to remove later.
 */
#include "update/package.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <cstdint>

#include "update/files.h"

namespace lark::update {
namespace {

// Eight bytes, the longest signature here, so reading sizeof kMsiMagic bytes from a file is enough
// for every kind_of and zip test.
constexpr unsigned char kMsiMagic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// False whenever bytes is shorter than prefix, so an empty or very short file matches no kind.
bool starts_with(std::span<const unsigned char> bytes, std::span<const unsigned char> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// No two of these signatures share a first byte, so at most one matches. A zip archive gives
// nullopt, and callers test for it separately.
std::optional<PackageKind> kind_of(std::span<const unsigned char> bytes) {
  static constexpr unsigned char kMz[] = {'M', 'Z'};
  static constexpr unsigned char kElf[] = {0x7F, 'E', 'L', 'F'};
  static constexpr unsigned char kGzip[] = {0x1F, 0x8B};
  if (starts_with(bytes, kMz)) return PackageKind::kWindowsExecutable;
  if (starts_with(bytes, kMsiMagic)) return PackageKind::kWindowsMsi;
  if (starts_with(bytes, kElf)) return PackageKind::kLinuxExecutable;
  if (starts_with(bytes, kGzip)) return PackageKind::kLinuxBundle;
  return std::nullopt;
}

// Little-endian, as zip stores its fields. std::span indexing has no bounds check, so callers must
// keep at+3 (at+1 for le16) inside the span.
uint32_t le32(std::span<const unsigned char> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(std::span<const unsigned char> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// The cast to unsigned char keeps tolower defined for bytes above 127, so "Setup.EXE" ends with
// ".exe".
bool ends_with_ci(const std::string& name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

Result<std::pair<std::string, std::vector<unsigned char>>> unzip_single_file(std::span<const unsigned char> zip) {
  const auto broken = [](std::string why) { return fail("The update archive is damaged: " + why); };
  // End of central directory: 22 bytes plus a comment of up to 65535.
  if (zip.size() < 22) return broken("too short");
  // Scans backward from the last offset where the 22-byte end record fits, and stops once it is
  // farther from the end than the record plus the longest comment. A 100-byte archive is tried
  // from offset 78 down to 0; a large one only within roughly its last 64 KiB.
  size_t eocd = std::string::npos;
  for (size_t at = zip.size() - 22;; --at) {
    if (le32(zip, at) == 0x06054b50) {
      eocd = at;
      break;
    }
    if (at == 0 || zip.size() - at > 22 + 65535) break;
  }
  if (eocd == std::string::npos) return broken("no central directory");
  // The end record holds the entry count at offset 10 and the central directory's start at offset
  // 16. All-ones values there mark zip64, whose real numbers are stored elsewhere.
  const uint16_t entries = le16(zip, eocd + 10);
  const uint32_t cd_offset = le32(zip, eocd + 16);
  if (entries == 0xFFFF || cd_offset == 0xFFFFFFFF) return broken("zip64 archives are not supported");

  std::optional<std::pair<std::string, std::vector<unsigned char>>> found;
  size_t at = cd_offset;
  for (uint16_t i = 0; i < entries; ++i) {
    if (at + 46 > zip.size() || le32(zip, at) != 0x02014b50) return broken("bad central directory entry");
    const uint16_t method = le16(zip, at + 10);
    const uint32_t crc = le32(zip, at + 16);
    const uint32_t packed = le32(zip, at + 20);
    const uint32_t size = le32(zip, at + 24);
    const uint16_t name_len = le16(zip, at + 28);
    const size_t next = at + 46 + name_len + le16(zip, at + 30) + le16(zip, at + 32);
    const uint32_t local = le32(zip, at + 42);
    if (at + 46 + name_len > zip.size()) return broken("bad file name");
    std::string name(reinterpret_cast<const char*>(zip.data() + at + 46), name_len);
    at = next;
    if (!name.empty() && name.back() == '/') continue;  // a folder
    // Only file entries reach this check, since folders were skipped. A second file fails before
    // its data is read.
    if (found) return fail(std::string("The update archive holds more than one file"));

    // A local header has 30 fixed bytes, then its own name and extra field, whose lengths at
    // offsets 26 and 28 may differ from the central entry's. The data offset is therefore taken
    // from the local header.
    if (size_t(local) + 30 > zip.size() || le32(zip, local) != 0x04034b50) return broken("bad local header");
    const size_t data = size_t(local) + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    if (data + packed > zip.size()) return broken("truncated file data");
    // The sizes are checked before the output is allocated: deflate expands
    // at most 1032 times.
    if (method == 0 && packed != size) return broken("stored size mismatch");
    // Worked bound: 1000 packed bytes may claim at most 1000*1032+1032 = 1,033,032 bytes. A larger
    // claim fails before the vector is allocated, and 64-bit arithmetic keeps the product from
    // wrapping.
    if (method == 8 && uint64_t(size) > uint64_t(packed) * 1032 + 1032) return broken("size mismatch in " + name);
    if (method != 0 && method != 8) return broken("unsupported compression method " + std::to_string(method));
    std::vector<unsigned char> out(size);
    if (method == 0) {
      std::copy_n(zip.begin() + data, size, out.begin());
    } else if (method == 8) {
      z_stream z{};
      // Negative window bits select raw deflate, with no zlib header or trailer, which is how zip
      // stores method 8.
      if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return broken("cannot inflate");
      z.next_in = const_cast<unsigned char*>(zip.data() + data);
      z.avail_in = packed;
      z.next_out = out.data();
      z.avail_out = size;
      // One call with all the input and an output buffer of exactly the claimed size. Too little
      // data, or a stream that doesn't end exactly at size, counts as damage.
      const int rc = inflate(&z, Z_FINISH);
      const bool complete = rc == Z_STREAM_END && z.total_out == size;
      inflateEnd(&z);
      if (!complete) return broken("cannot inflate " + name);
    }
    if (crc32(0L, out.data(), static_cast<uInt>(out.size())) != crc) return broken("checksum mismatch in " + name);
    found.emplace(std::move(name), std::move(out));
  }
  if (!found) return fail(std::string("The update archive is empty"));
  return std::move(*found);
}

// A bare package of a known kind is returned unchanged, with no file name. A zip's file must be
// named .exe or .msi and must start as a Windows executable or MSI, so an ELF renamed to .exe is
// refused.
Result<Installable> open_package(std::span<const unsigned char> package) {
  if (auto kind = kind_of(package)) return Installable{*kind, "", {package.begin(), package.end()}};
  static constexpr unsigned char kZip[] = {'P', 'K', 0x03, 0x04};
  if (!starts_with(package, kZip)) return fail(std::string("The update package is of an unknown kind"));
  auto file = unzip_single_file(package);
  if (!file) return fail(file.error());
  auto& [name, bytes] = file.value();
  auto kind = kind_of(bytes);
  const bool named_right = ends_with_ci(name, ".exe") || ends_with_ci(name, ".msi");
  const bool windows = kind == PackageKind::kWindowsExecutable || kind == PackageKind::kWindowsMsi;
  if (!named_right || !windows) {
    return fail("The update archive holds no installer (" + name + ")");
  }
  // Only the base name: the temporary file must stay in its folder.
  const size_t slash = name.find_last_of("/\\");
  // Both separators are cut, so "dist\Lark Setup.exe" and "dist/Lark Setup.exe" both give "Lark
  // Setup.exe".
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return Installable{*kind, base, std::move(bytes)};
}

namespace {

/// Up to `n` first bytes of a file.
Result<std::vector<unsigned char>> first_bytes(const std::filesystem::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("Couldn't read the downloaded update: " + file.string());
  std::vector<unsigned char> out(n);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  // The vector is cut to what was actually read, so a 3-byte file yields 3 bytes.
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

constexpr unsigned char kZipMagic[] = {'P', 'K', 0x03, 0x04};

}  // namespace

// A zip passes on any os other than "linux", because its installer is checked when it is opened.
// On Linux, a zip counts as a Windows installer and is refused.
Result<void> package_suits(const std::filesystem::path& package, std::string_view os,
                           platform::Installation installation) {
  using platform::Installation;
  auto head = first_bytes(package, sizeof kMsiMagic);
  if (!head) return fail(head.error());
  const bool zip = starts_with(head.value(), kZipMagic);
  auto kind = kind_of(head.value());
  if (!kind && !zip) return fail(std::string("The update package is of an unknown kind"));
  const bool for_linux = kind == PackageKind::kLinuxExecutable || kind == PackageKind::kLinuxBundle;
  if (os != "linux") {
    if (for_linux) return fail(std::string("This update package is a Linux program and can't be installed on this system."));
    return {};
  }
  if (!for_linux) {
    return fail(std::string("This update package is a Windows installer and can't be installed on this system."));
  }
  if (installation == Installation::kDeb) return fail(std::string(kManagedByPackageManager));
  if (installation == Installation::kBundle && kind != PackageKind::kLinuxBundle) {
    return fail(std::string("This update package is a single program file, but this Lark was installed from a "
                            "bundle and updates only from a bundle."));
  }
  if (installation == Installation::kUnpackaged && kind != PackageKind::kLinuxExecutable) {
    return fail(std::string("This update package is a bundle, and this Lark was not installed from one: unpack "
                            "the bundle and run its install.sh."));
  }
  return {};
}

// A known kind needs no unpacking: the package path itself is returned with an empty
// extracted_dir, so there is nothing to remove.
Result<InstallableFile> open_package_file(const std::filesystem::path& package, const std::filesystem::path& work_dir,
                                          std::size_t max_bytes) {
  auto head = first_bytes(package, sizeof kMsiMagic);
  if (!head) return fail(head.error());
  if (auto kind = kind_of(head.value())) return InstallableFile{*kind, package, {}};
  if (!starts_with(head.value(), kZipMagic)) return fail(std::string("The update package is of an unknown kind"));
  // Archives hold Windows installers; their directory sits at the end, so the
  // archive is read whole (bounded by the download's own limit).
  std::error_code ec;
  const auto size = std::filesystem::file_size(package, ec);
  // A file over max_bytes is refused before any memory is allocated for it.
  if (ec || size > max_bytes) return fail("Couldn't read the downloaded update: " + package.string());
  std::ifstream in(package, std::ios::binary);
  std::vector<unsigned char> whole(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(whole.data()), static_cast<std::streamsize>(whole.size()))) {
    return fail("Couldn't read the downloaded update: " + package.string());
  }
  auto opened = open_package(whole);
  if (!opened) return fail(opened.error());
  // The installer is written into a folder made for this call. The name joined to it is the base
  // name kept by open_package, so the path stays inside that folder.
  auto dir = new_private_folder(work_dir, "installer-");
  if (!dir) return fail("Couldn't unpack the update: " + dir.error());
  const std::filesystem::path file = dir.value() / opened.value().file_name;
  if (auto written = write_new_file(file, opened.value().bytes); !written) {
    // A failed write removes the folder along with any partial file. After a success, the caller
    // owns the folder through extracted_dir.
    std::filesystem::remove_all(dir.value(), ec);
    return fail("Couldn't unpack the update: " + written.error());
  }
  return InstallableFile{opened.value().kind, file, dir.value()};
}

}  // namespace lark::update
