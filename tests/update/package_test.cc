// Packages: recognised by their first bytes, whether one suits this install,
// and the installer inside a zip.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>

#include "fakes/temp_dir.h"
#include "update/package.h"

namespace lark::update {
namespace {

using Bytes = std::vector<unsigned char>;

// Copies the view's characters one by one into an unsigned byte vector.
Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Writes the low byte first (little-endian), the byte order zip fields use.
void put16(Bytes& out, unsigned v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
// Two 16-bit halves, low half first, so 0x12345678 becomes 78 56 34 12.
void put32(Bytes& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct Entry {
  std::string name;
  Bytes data;
  // True packs the data with deflate (method 8). False stores it as it is (method 0), as the
  // folder entries below do.
  bool deflate = true;
};

/// A zip archive as archivers write it: local headers, central directory, end record.
Bytes make_zip(const std::vector<Entry>& entries) {
  // Local records go into `out` as they are made. Central entries are gathered separately and
  // appended after all of them.
  Bytes out, central;
  for (const auto& e : entries) {
    Bytes packed = e.data;
    if (e.deflate) {
      z_stream z{};
      // A negative window size asks zlib for raw deflate with no zlib header or trailer, as zip
      // entries hold.
      deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      // `deflateBound` makes the buffer big enough for one `Z_FINISH` call to finish. The buffer
      // is then trimmed to `total_out`.
      packed.resize(deflateBound(&z, e.data.size()));
      z.next_in = const_cast<unsigned char*>(e.data.data());
      z.avail_in = static_cast<uInt>(e.data.size());
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      deflate(&z, Z_FINISH);
      packed.resize(z.total_out);
      deflateEnd(&z);
    }
    // The checksum covers the unpacked data, not the packed bytes.
    const uint32_t crc = crc32(0L, e.data.data(), static_cast<uInt>(e.data.size()));
    // Taken before the local header is written, so the central entry points at that header's first
    // byte.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const unsigned method = e.deflate ? 8 : 0;
    put32(out, 0x04034b50);
    // Version needed 20, flags 0, method, then time and date left at 0.
    put16(out, 20), put16(out, 0), put16(out, method), put16(out, 0), put16(out, 0);
    put32(out, crc), put32(out, static_cast<uint32_t>(packed.size())), put32(out, static_cast<uint32_t>(e.data.size()));
    put16(out, static_cast<unsigned>(e.name.size())), put16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), packed.begin(), packed.end());

    put32(central, 0x02014b50);
    // Version made by and version needed are both 20, then flags, method, time and date, matching
    // the local header.
    put16(central, 20), put16(central, 20), put16(central, 0), put16(central, method), put16(central, 0), put16(central, 0);
    put32(central, crc), put32(central, static_cast<uint32_t>(packed.size())), put32(central, static_cast<uint32_t>(e.data.size()));
    // Name length, then extra, comment, disk number and internal attributes all 0.
    put16(central, static_cast<unsigned>(e.name.size())), put16(central, 0), put16(central, 0), put16(central, 0), put16(central, 0);
    // The external attributes are 0, followed by the local header offset saved above.
    put32(central, 0), put32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
  }
  // The central directory starts where the last local record ends.
  const uint32_t cd_offset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054b50);
  // Both disk numbers are 0, and the entry count appears twice (this disk, and in all).
  put16(out, 0), put16(out, 0), put16(out, static_cast<unsigned>(entries.size())), put16(out, static_cast<unsigned>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size())), put32(out, cd_offset), put16(out, 0);
  return out;
}

/// `zip` with one 32-bit field of its first central directory entry replaced.
Bytes with_central_field(Bytes zip, size_t field, uint32_t value) {
  // The end record is 22 bytes when it has no comment, as `make_zip` writes it. Its 32-bit central
  // directory offset sits at byte 16.
  const size_t end = zip.size() - 22;
  // The top byte is widened to `size_t` before shifting by 24, so a byte of 0x80 or more does not
  // overflow `int`.
  const size_t at = zip[end + 16] | zip[end + 17] << 8 | zip[end + 18] << 16 | size_t(zip[end + 19]) << 24;
  for (int i = 0; i < 4; ++i) zip[at + field + i] = static_cast<unsigned char>(value >> (8 * i));
  return zip;
}
// In a central entry as `make_zip` writes it, 16 bytes of signature, versions, flags, method, time
// and date plus the 4-byte checksum and packed size put the unpacked size at 24. Lengths, disk,
// internal and external attributes then bring the local offset to 42.
constexpr size_t kUnpackedSize = 24, kLocalOffset = 42;

const Bytes kExe = bytes_of("MZ\x90\x00 windows installer");
const Bytes kMsi = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 'm', 's', 'i'};
// The literal is split because a hex escape takes every following hex digit, and 'E' and 'F' would
// be swallowed into "\x7F".
const Bytes kElf = bytes_of("\x7F" "ELF linux program");
const Bytes kBundle = {0x1F, 0x8B, 0x08, 0x00, 't', 'a', 'r'};

TEST(Package, KindFromTheFirstBytes) {
  const struct {
    const char* name;
    Bytes package;
    platform::InstallerKind kind;
    Bytes inner;
  } cases[] = {
      {"exe", kExe, platform::InstallerKind::kWindowsExecutable, kExe},
      {"msi", kMsi, platform::InstallerKind::kWindowsMsi, kMsi},
      {"elf", kElf, platform::InstallerKind::kLinuxExecutable, kElf},
      {"gzip", kBundle, platform::InstallerKind::kLinuxBundle, kBundle},
      {"zip with an exe, deflated", make_zip({{"Lark_0.5.0_x64-setup.exe", kExe}}), platform::InstallerKind::kWindowsExecutable, kExe},
      {"zip with an msi, stored", make_zip({{"dir/", {}, false}, {"dir/Lark.MSI", kMsi, false}}), platform::InstallerKind::kWindowsMsi, kMsi},
  };
  for (const auto& c : cases) {
    auto opened = open_package(c.package);
    ASSERT_TRUE(opened) << c.name << ": " << opened.error();
    EXPECT_EQ(opened.value().kind, c.kind) << c.name;
    EXPECT_EQ(opened.value().bytes, c.inner) << c.name;
  }
  // The name given back is the last path component, without its folder.
  EXPECT_EQ(open_package(make_zip({{"dir/Lark.MSI", kMsi}})).value().file_name, "Lark.MSI");
}

TEST(Package, RefusesWhatIsNoInstaller) {
  const Bytes whole = make_zip({{"setup.exe", kExe}});
  Bytes damaged = whole;
  // The local header is 30 bytes and "setup.exe" adds 9, so byte 40 lies in the deflated data.
  damaged[40] ^= 0xFF;  // inside the compressed data
  Bytes cut_directory = whole;
  cut_directory.resize(whole.size() - 30);  // the end record's entry points past the data
  const struct {
    const char* name;
    Bytes package;
    const char* error_prefix;
  } cases[] = {
      {"unknown bytes", bytes_of("#!/bin/sh\necho hi\n"), "The update package is of an unknown kind"},
      {"empty", {}, "The update package is of an unknown kind"},
      {"two files", make_zip({{"a.exe", kExe}, {"b.exe", kExe}}), "The update archive holds more than one file"},
      {"a text file", make_zip({{"readme.txt", bytes_of("hello")}}), "The update archive holds no installer"},
      {"named exe but not one", make_zip({{"setup.exe", bytes_of("not an installer")}}), "The update archive holds no installer"},
      {"an ELF inside a zip", make_zip({{"lark.exe", kElf}}), "The update archive holds no installer"},
      {"a bundle inside a zip", make_zip({{"lark.exe", kBundle}}), "The update archive holds no installer"},
      {"only folders", make_zip({{"dir/", {}, false}}), "The update archive is empty"},
      {"damaged data", damaged, "The update archive is damaged"},
      {"truncated", Bytes(whole.begin(), whole.begin() + 30), "The update archive is damaged"},
      {"directory cut short", cut_directory, "The update archive is damaged"},
      // Offsets and sizes are checked before they are used: no read past the
      // archive, no allocation the data cannot fill.
      {"local header offset wraps", with_central_field(whole, kLocalOffset, 0xFFFFFFF0), "The update archive is damaged"},
      {"huge size, deflated", with_central_field(whole, kUnpackedSize, 0xFFFFFFFE), "The update archive is damaged"},
      {"huge size, stored", with_central_field(make_zip({{"setup.exe", kExe, false}}), kUnpackedSize, 0xFFFFFFFE),
       "The update archive is damaged"},
  };
  for (const auto& c : cases) {
    auto opened = open_package(c.package);
    ASSERT_FALSE(opened) << c.name;
    // `rfind(prefix, 0) == 0` holds only when the message starts with the prefix, so details after
    // it may vary.
    EXPECT_EQ(opened.error().rfind(c.error_prefix, 0), 0u) << c.name << ": " << opened.error();
  }
}

TEST(Package, EachInstallTakesItsOwnKind) {
  using platform::Installation;
  const std::string single_file = "This update package is a single program file";
  const std::string bundle = "This update package is a bundle";
  const std::string windows = "This update package is a Windows installer and can't be installed on this system.";
  const std::string linux_program = "This update package is a Linux program and can't be installed on this system.";
  const std::string unknown = "The update package is of an unknown kind";
  const std::string managed(kManagedByPackageManager);
  const struct {
    const char* name;
    Bytes package;
    std::string_view os;
    Installation installation;
    // Expected messages are prefixes, checked the same way as in the cases above.
    std::string error_start;  // empty: accepted
  } cases[] = {
      {"a bundle on a bundle install", kBundle, "linux", Installation::kBundle, ""},
      {"a program on a bundle install", kElf, "linux", Installation::kBundle, single_file},
      {"a Windows installer on a bundle install", kExe, "linux", Installation::kBundle, windows},
      {"a zip on a bundle install", make_zip({{"setup.exe", kExe}}), "linux", Installation::kBundle, windows},
      {"garbage on a bundle install", bytes_of("#!/bin/sh\n"), "linux", Installation::kBundle, unknown},
      {"a bundle on a system package", kBundle, "linux", Installation::kDeb, managed},
      {"a program on a system package", kElf, "linux", Installation::kDeb, managed},
      {"a program in a build tree", kElf, "linux", Installation::kUnpackaged, ""},
      {"a bundle in a build tree", kBundle, "linux", Installation::kUnpackaged, bundle},
      {"an msi on Windows", kMsi, "windows", Installation::kUnpackaged, ""},
      {"a bundle on Windows", kBundle, "windows", Installation::kUnpackaged, linux_program},
      {"a program on Windows", kElf, "windows", Installation::kUnpackaged, linux_program},
  };
  const lark::testing::TempDir temp("package-kind");
  // `package_suits` reads from a path, so each case's bytes are written to this file first.
  const std::filesystem::path file = temp / "package";
  for (const auto& c : cases) {
    // Truncation makes sure a shorter package leaves nothing from the previous, longer case.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.package.data()), static_cast<std::streamsize>(c.package.size()));
    // On the Deb installation both the bundle and the program are turned down with the
    // package-manager message. The same program is accepted on an unpackaged build tree.
    auto suits = package_suits(file, c.os, c.installation);
    if (c.error_start.empty()) {
      EXPECT_TRUE(suits) << c.name << ": " << suits.error();
    } else {
      ASSERT_FALSE(suits) << c.name;
      EXPECT_EQ(suits.error().rfind(c.error_start, 0), 0u) << c.name << ": " << suits.error();
    }
  }
}

}  // namespace
}  // namespace lark::update
