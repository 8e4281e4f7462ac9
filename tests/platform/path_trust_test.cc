// A module loaded from a folder another user could write is refused before the
// loader opens it; the same file in a folder only its owner can change loads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/loadable.h"
#include "platform/path_trust.h"

namespace lark::platform {
namespace {

namespace fs = std::filesystem;

// Copies the system zlib into a folder per case, sets the folder and file permissions, and asks
// module_symbol for zlibVersion, a symbol zlib exports. Since the file loads when permissions are
// tight, any refusal comes only from the permission check.
TEST(ModuleTrust, AModuleInAFolderOthersCanWriteIsNotLoaded) {
  const fs::path library = "/usr/lib/x86_64-linux-gnu/libz.so.1";
  if (!fs::exists(library)) GTEST_SKIP() << "no zlib to load here";
  // mkdtemp replaces the trailing XXXXXX in place, which is why made is passed as writable data.
  std::string made = (fs::temp_directory_path() / "lark-module-trust-XXXXXX").string();
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const fs::path dir = made;
  const struct {
    const char* name;
    fs::perms folder;
    fs::perms file;
    std::string refusal;  // empty: loaded
  } cases[] = {
      {"a folder others can write", fs::perms::all, fs::perms::owner_all,
       "Lark won't use " + (dir / "shared" / "liblark_net.so").string() + ": the folder " + (dir / "shared").string() +
           " can be changed by other users of this computer."},
      {"a module others can write", fs::perms::owner_all, fs::perms::all,
       "Lark won't use " + (dir / "module" / "liblark_net.so").string() + ": it can be changed by other users of this computer."},
      {"a folder only its owner can change", fs::perms::owner_all, fs::perms::owner_all, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, chosen from its refusal and folder permission, so a folder
    // one case opened up never affects another.
    const fs::path folder = dir / (c.refusal.empty() ? "private" : c.folder == fs::perms::all ? "shared" : "module");
    fs::create_directories(folder);
    fs::copy_file(library, folder / "liblark_net.so");
    fs::permissions(folder / "liblark_net.so", c.file);
    fs::permissions(folder, c.folder);
    auto found = module_symbol(folder / "liblark_net.so", "zlibVersion");
    if (c.refusal.empty()) {
      EXPECT_TRUE(found) << found.error();
    } else {
      ASSERT_FALSE(found);
      // The message names the module, and when the folder is at fault it names the folder too.
      EXPECT_EQ(found.error(), c.refusal);
    }
  }
  fs::remove_all(dir);
}

// Whose files count: the person's and root's; another user's never.
TEST(ModuleTrust, OwnersAndSharedFolders) {
  // Builds a lookup from a fixed table. A path missing from the table yields nullopt, which the
  // check reports as a folder that cannot be checked.
  const auto owners = [](std::map<std::string, PathOwner> table) {
    return [table](const fs::path& p) -> std::optional<PathOwner> {
      auto it = table.find(p.string());
      if (it == table.end()) return std::nullopt;
      return it->second;
    };
  };
  const struct {
    const char* name;
    std::map<std::string, PathOwner> table;
    // nullopt means no problem was found and the module would be used.
    std::optional<std::string> problem;
  } cases[] = {
      {"the person's under root's", {{"/", {0}}, {"/opt", {0}}, {"/opt/m.so", {1000}}}, std::nullopt},
      {"another user's file", {{"/", {0}}, {"/opt", {0}}, {"/opt/m.so", {2000}}},
       "Lark won't use /opt/m.so: it belongs to another user of this computer, who could have put it there."},
      {"another user's folder", {{"/", {0}}, {"/opt", {2000}}, {"/opt/m.so", {1000}}},
       "Lark won't use /opt/m.so: the folder /opt belongs to another user of this computer, who could have put it there."},
      {"a sticky shared folder on the way", {{"/", {0}}, {"/opt", {0, true, true}}, {"/opt/m.so", {1000}}}, std::nullopt},
      {"a sticky file is still writable", {{"/", {0}}, {"/opt", {0}}, {"/opt/m.so", {1000, true, true}}},
       "Lark won't use /opt/m.so: it can be changed by other users of this computer."},
      {"an unreadable folder", {{"/", {0}}, {"/opt/m.so", {1000}}}, "Lark won't use /opt/m.so: the folder /opt cannot be checked."},
  };
  // uid 1000 is the person, 0 is root and 2000 is another user. Folders on the way are looked up
  // as well, as the case without /opt shows. The entries with both extra fields true are the ones
  // the case names call sticky.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ./ in the path is dropped before checking, since the messages name /opt/m.so.
    EXPECT_EQ(path_trust_problem("/opt/./m.so", owners(c.table), 1000), c.problem);
  }
  // A relative path gets its own refusal, even with an empty owner table.
  EXPECT_EQ(path_trust_problem("m.so", owners({}), 1000), "Lark won't use m.so: it is not an absolute path.");
}

}  // namespace
}  // namespace lark::platform
