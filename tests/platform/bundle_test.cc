// Bundle updates against real files and the system's tar: an install laid out
// as install.sh lays it out (versions/0.4.6 and current) takes a 0.4.7
// bundle made here, refuses bad bundles without a trace, and after the
// restart either keeps the new version or puts the old one back.

#include "platform/bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "fakes/bundles.h"
#include "fakes/temp_dir.h"
#include "platform/installer.h"

namespace lark::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::app_folder;
using testing::write_file;

// Reads the whole file as raw bytes so contents compare exactly; a file that cannot be opened
// yields an empty string rather than an error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

/// Every entry under `dir`, links not followed: folders end in "/", links
/// show their target, files their content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The error_code form keeps a missing folder from throwing: the map simply comes back empty, and
  // an error partway through ends the walk.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Keys are relative to `dir`, so two snapshots of the same folder compare equal, and the
    // sorted map makes the comparison independent of the walk's order.
    const std::string rel = it->path().lexically_relative(dir).string();
    // The link test comes first because is_directory follows links, so a link such as current
    // would otherwise be recorded as a folder "current/" and its target would go unchecked.
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel + "/"] = "";
    else out[rel] = read_all(it->path());
  }
  return out;
}

// Lists only the direct entries, sorted because directory_iterator gives no fixed order; it throws
// if `dir` is missing.
std::vector<std::string> entry_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// A per-user install of 0.4.6 in a folder of its own, and bundles made with
/// the system's tar.
class BundleInstall : public ::testing::Test {
 protected:
  // Lays out the install: a full 0.4.6 folder and a relative link current -> versions/0.4.6, so
  // current() compares against strings like "versions/0.4.6". old_program is the program's path
  // inside its version folder.
  void SetUp() override {
    root = base / "home/.local/share/lark";
    app_folder(root / "versions/0.4.6", "0.4.6");
    fs::create_directory_symlink("versions/0.4.6", root / "current");
    old_program = root / "versions/0.4.6/lark";
  }
  // Empties the folder, so a test can start again from SetUp between cases.
  void TearDown() override { fs::remove_all(base); }

  /// A bundle of `version` as the packaging script packs it, after `change`
  /// had its way with the staged folder.
  fs::path make_bundle(const std::string& version, const std::function<void(const fs::path&)>& change = {},
                       const std::vector<std::string>& tar_extra = {}) {
    // Stage and output share one number: the stage takes `bundles` before the increment on the
    // next line, so stage-0 pairs with lark-0.tar.gz, and each call gets fresh paths.
    const fs::path stage = base / ("stage-" + std::to_string(bundles));
    const fs::path out = base / ("lark-" + std::to_string(bundles++) + ".tar.gz");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(testing::make_bundle(stage, out, version, change, tar_extra)) << "tar could not make the test bundle";
    return out;
  }

  // Installs as the program at old_program would, with the bundle kind unless a test asks for
  // another.
  Result<void> install(const fs::path& package, InstallerKind kind = InstallerKind::kLinuxBundle) {
    return install_release(kind, package, old_program, false);
  }

  // Gives the link's stored target, not a resolved path, so a relative target stays relative.
  std::string current() { return fs::read_symlink(root / "current").string(); }

  // Declared before `base`, which members initialise in order, so temp.path() is ready when base
  // is set.
  lark::testing::TempDir temp{"bundle"};
  // root and old_program are filled in by SetUp, which must run before any helper that uses them.
  fs::path base = temp.path(), root, old_program;
  // Counts bundles made in this fixture, keeping their stage folders and archives apart.
  int bundles = 0;
};

TEST_F(BundleInstall, UnpacksBesideTheOldVersionAndSwitchesCurrent) {
  auto installed = install(make_bundle("0.4.7"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(current(), "versions/0.4.7");
  // previous names the version that was replaced, so it can be put back.
  EXPECT_EQ(fs::read_symlink(root / "previous"), "versions/0.4.6");
  // Nothing else may be left at the top of the install, such as an unpacking folder.
  EXPECT_EQ(entry_names(root), (std::vector<std::string>{"current", "previous", "versions"}));
  EXPECT_EQ(entry_names(root / "versions"), (std::vector<std::string>{"0.4.6", "0.4.7"}));
  EXPECT_EQ(read_all(root / "current/host/src/index.js"), "// host 0.4.7\n");
  // The replaced version's files must stay exactly as they were.
  EXPECT_EQ(read_all(old_program), "#!/bin/sh\n# lark 0.4.6\n") << "the old version is kept whole";
  // stat follows current, so this checks the owner's execute bit on the new program after
  // unpacking.
  struct stat st{};
  ASSERT_EQ(::stat((root / "current/lark").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  // The new version stays unconfirmed until it has started.
  EXPECT_TRUE(update_awaits_start(root));
}

TEST_F(BundleInstall, ReplacesAFolderLeftByAnEarlierAttempt) {
  // A leftover file in the target version folder; the install must replace that folder whole
  // rather than merge into it.
  write_file(root / "versions/0.4.7/half-written", "x");
  auto installed = install(make_bundle("0.4.7"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_FALSE(fs::exists(root / "versions/0.4.7/half-written"));
  EXPECT_EQ(read_all(root / "versions/0.4.7/lark"), "#!/bin/sh\n# lark 0.4.7\n");
  EXPECT_EQ(entry_names(root / "versions"), (std::vector<std::string>{"0.4.6", "0.4.7"}));
}

TEST_F(BundleInstall, BadBundlesLeaveTheInstallUntouched) {
  // Tar options that store the staged file lark-0.4.7/evil under `member`: -P keeps leading
  // slashes and .. parts, and the transform rewrites the name.
  const auto outside = [](const std::string& member) {
    // Stored under a name that leads out of the folder (tar keeps it with -P).
    return std::vector<std::string>{"-P", "--transform=s,^lark-0.4.7/evil$," + member + ","};
  };
  // The file each outside-name case renames.
  const auto evil = [](const fs::path& stage) { write_file(stage / "lark-0.4.7/evil", "written outside"); };
  // Kept under base so the check after each case can see whether anything landed there.
  const fs::path absolute_target = base / "absolute-evil";
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::vector<std::string> tar_extra;
    const char* error_start;
  } cases[] = {
      {"a member climbing out", evil, outside("../evil"), "The update bundle holds a member outside its folder"},
      {"a member climbing out from inside", evil, outside("lark-0.4.7/../../evil"),
       "The update bundle holds a member outside its folder"},
      {"an absolute member", evil, outside(absolute_target.string()),
       "The update bundle holds a member outside its folder"},
      {"a second folder", [](const fs::path& s) { write_file(s / "other/file", "x"); }, {},
       "The update bundle holds a member outside its folder"},
      {"a folder not named lark-<version>",
       [](const fs::path& s) { fs::rename(s / "lark-0.4.7", s / "lark"); }, {},
       "The update bundle's folder lark is not named lark-<version>."},
      {"no program", [](const fs::path& s) { fs::remove(s / "lark-0.4.7/lark"); }, {},
       "The update bundle has no program lark-0.4.7/lark."},
      {"a program that is not executable",
       [](const fs::path& s) { fs::permissions(s / "lark-0.4.7/lark", fs::perms::owner_read | fs::perms::owner_write); },
       {}, "The update bundle has no program lark-0.4.7/lark."},
      {"a program that is a link", [](const fs::path& s) {
         // The program becomes a link to a file inside the folder, so only being a link, not
         // leaving the folder, can explain the refusal.
         fs::remove(s / "lark-0.4.7/lark");
         fs::create_symlink("host/src/index.js", s / "lark-0.4.7/lark");
       }, {}, "The update bundle has no program lark-0.4.7/lark."},
      {"the system package's folder", [](const fs::path& s) { write_file(s / "lark-0.4.7/packaging", "deb\n"); }, {},
       "The update bundle is not one for a per-user install"},
      {"no packaging file", [](const fs::path& s) { fs::remove(s / "lark-0.4.7/packaging"); }, {},
       "The update bundle is not one for a per-user install"},
      {"a link leading out", [](const fs::path& s) { fs::create_directory_symlink("/etc", s / "lark-0.4.7/etc"); }, {},
       "The update bundle holds a link that leads out of its folder: lark-0.4.7/etc."},
      {"a link climbing out",
       [](const fs::path& s) { fs::create_symlink("../../../.bashrc", s / "lark-0.4.7/rc"); }, {},
       "The update bundle holds a link that leads out of its folder"},
      {"the version in use", [](const fs::path& s) {
         // The folder now claims the version that current already points to.
         fs::rename(s / "lark-0.4.7", s / "lark-0.4.6");
       }, {}, "Lark 0.4.6 is the version installed already."},
  };
  // One snapshot for all cases: each must leave home exactly as it was, which also shows that no
  // case left a trace for the next. The bundles and stages lie in base, outside home.
  const auto before = snapshot(base / "home");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bundle per case, numbered apart from the others.
    auto installed = install(make_bundle("0.4.7", c.change, c.tar_extra));
    ASSERT_FALSE(installed);
    // rfind from position 0 can match only at the start, so this tests that the message begins
    // with error_start; a match gives 0.
    EXPECT_EQ(installed.error().rfind(c.error_start, 0), 0u) << installed.error();
    EXPECT_EQ(snapshot(base / "home"), before);
    // Looks in each place the outside names could reach: next to home, beside the install, and the
    // absolute target.
    EXPECT_FALSE(fs::exists(base / "evil") || fs::exists(base / "home/.local/evil") || fs::exists(absolute_target));
  }
}

TEST_F(BundleInstall, WhatIsNoBundleLeavesTheInstallUntouched) {
  // Taken before the inputs below are written; those lie outside home and so stay out of the
  // comparison.
  const auto before = snapshot(base / "home");
  // Data that tar cannot unpack; the expected message carries tar's exit code.
  write_file(base / "gzip-garbage", std::string("\x1F\x8B\x08\x00", 4) + " not really gzip");
  const fs::path elf = base / "program";
  write_file(elf, "\x7F" "ELF program", true);
  // A copy of the app unpacked outside any versions/current layout, as if run where it was
  // downloaded.
  const fs::path outside_layout = base / "Downloads/lark-0.4.6/lark";
  // app_folder fills the folder the program sits in.
  app_folder(outside_layout.parent_path(), "0.4.6");
  const struct {
    const char* name;
    InstallerKind kind;
    fs::path package;
    fs::path executable;
    const char* error_start;
  } cases[] = {
      {"damaged data", InstallerKind::kLinuxBundle, base / "gzip-garbage", old_program,
       "Couldn't unpack the update: the bundle is damaged (tar ended with code 2)."},
      {"a missing package", InstallerKind::kLinuxBundle, base / "gone.tar.gz", old_program,
       "Couldn't unpack the update: the bundle is damaged"},
      {"a single program on a bundle install", InstallerKind::kLinuxExecutable, elf, old_program,
       "This update package is a single program file"},
      {"a bundle for a program run where it was unpacked", InstallerKind::kLinuxBundle, make_bundle("0.4.7"),
       outside_layout, "This Lark was not installed from a bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called directly because each case names its own kind and running program.
    auto installed = install_release(c.kind, c.package, c.executable, false);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().rfind(c.error_start, 0), 0u) << installed.error();
    EXPECT_EQ(snapshot(base / "home"), before);
  }
  // The copy that was refused an update must keep its program unchanged.
  EXPECT_EQ(read_all(outside_layout), "#!/bin/sh\n# lark 0.4.6\n");
}

// Checks the member list on its own: one folder lark-<version> must hold every member, and the
// version is taken from that folder's name.
TEST(BundleMembers, OnlyNamesInsideOneVersionFolder) {
  const struct {
    std::vector<std::string> members;
    // Each case expects either the version or the start of the error.
    const char* result;  // the version, or how the failure starts
  } cases[] = {
      {{"lark-0.4.7/", "lark-0.4.7/lark", "lark-0.4.7/host/src/index.js"}, "0.4.7"},
      {{"lark-1.0.0-rc.1+b2/lark"}, "1.0.0-rc.1+b2"},
      {{}, "The update bundle is empty."},
      {{"lark-0.4.7/a\\nb"}, "The update bundle holds a member with an unusual name"},
      {{"lark-0.4.7/"}, "0.4.7"},
      {{"lark-0.4.7/lark", ""}, "The update bundle holds a member with an unusual name"},
      {{"./lark-0.4.7/lark"}, "The update bundle's folder . is not named"},
      {{"lark-/lark"}, "The update bundle's folder lark- is not named"},
      {{"lark-x/lark"}, "The update bundle's folder lark-x is not named"},
      {{"lark-0.4.7;rm/lark"}, "The update bundle's folder lark-0.4.7;rm is not named"},
      {{"lark-0.4.7/lark", "lark-0.4.8/lark"}, "The update bundle holds a member outside its folder lark-0.4.7"},
      {{"lark-0.4.7/x/../../y"}, "The update bundle holds a member outside its folder"},
      {{"lark-0.4.7/..."}, "0.4.7"},
  };
  for (const auto& c : cases) {
    auto version = bundle_version(c.members);
    // Both outcomes become one string so a single prefix check covers them.
    const std::string got = version ? version.value() : version.error();
    EXPECT_EQ(got.rfind(c.result, 0), 0u) << got;
  }
}

TEST_F(BundleInstall, TheFirstStartOfTheNewVersionKeepsItAndThePreviousOnly) {
  // An older version beyond previous, which the confirmed start is expected to remove.
  app_folder(root / "versions/0.4.5", "0.4.5");
  ASSERT_TRUE(install(make_bundle("0.4.7")));
  // Dot-named folder standing for an unpacking in progress, which the clean-up must leave alone.
  fs::create_directory(root / "versions/.incoming-0.4.8-abc123");  // another install at work

  // Confirmation counts only from the new version's path.
  confirm_update_started(old_program);
  EXPECT_TRUE(update_awaits_start(root)) << "the old version, started by its own path, confirms nothing";

  // Now the new version confirms: the pending state ends, and versions keeps only current, the one
  // it replaced and the in-progress folder, so 0.4.5 goes.
  confirm_update_started(root / "versions/0.4.7/lark");
  EXPECT_FALSE(update_awaits_start(root));
  EXPECT_EQ(current(), "versions/0.4.7");
  EXPECT_EQ(entry_names(root / "versions"), (std::vector<std::string>{".incoming-0.4.8-abc123", "0.4.6", "0.4.7"}));

  // A second confirmation finds nothing pending and removes nothing more.
  confirm_update_started(root / "versions/0.4.7/lark");  // later starts change nothing
  EXPECT_EQ(entry_names(root / "versions"), (std::vector<std::string>{".incoming-0.4.8-abc123", "0.4.6", "0.4.7"}));
}

/// A started program that ends by itself at a set time, with a set code.
class ScriptedChild final : public ChildProcess {
 public:
  // `clock` is the seams' elapsed time; an empty ends_at means the child runs until stopped. `log`
  // is held by reference, so the log must outlive the child.
  ScriptedChild(std::function<std::chrono::milliseconds()> clock, std::optional<std::chrono::milliseconds> ends_at,
                int code, std::vector<std::string>& log)
      : clock_(std::move(clock)), ends_at_(ends_at), code_(code), log_(log) {}
  // A fixed pid, since no real process exists.
  int pid() const override { return 77; }
  // Ending from outside is logged and makes every later wait report the end.
  Result<void> terminate() override {
    log_.push_back("terminate");
    killed_ = true;
    return {};
  }
  // Logged as "stop", which the restarter test counts apart from terminate.
  Result<void> request_stop() override {
    log_.push_back("stop");
    killed_ = true;
    return {};
  }
  // Never blocks and ignores its timeout: time moves only through the seams' sleep_for, so a child
  // ends at once when stopped, or once the clock reaches ends_at. With ends_at 300ms, a check at
  // 200ms gives nothing and one at 300ms gives code_.
  std::optional<int> wait_for(std::chrono::milliseconds) override {
    if (killed_) return 137;
    if (ends_at_ && clock_() >= *ends_at_) return code_;
    return std::nullopt;
  }
  // Running means a wait would report no end yet.
  bool running() override { return !wait_for(0ms); }

 private:
  std::function<std::chrono::milliseconds()> clock_;
  std::optional<std::chrono::milliseconds> ends_at_;
  int code_;
  std::vector<std::string>& log_;
  bool killed_ = false;
};

/// Time that passes only by sleeping, with events at set times; the old
/// process ends at `old_ends_at`; each start is logged with the version
/// `current` then names.
class FakeRestartSeams final : public RestartSeams {
 public:
  explicit FakeRestartSeams(fs::path root) : root_(std::move(root)) {}
  // Each check of the old process is logged; it counts as ended once elapsed reaches old_ends_at,
  // 600ms unless changed.
  bool process_ended(int pid) override {
    log.push_back("ended? " + std::to_string(pid));
    return elapsed >= old_ends_at;
  }
  Result<std::unique_ptr<ChildProcess>> start(const fs::path& program, const std::vector<std::string>& args) override {
    // Logs the program relative to root, its arguments, and where current points at that moment,
    // e.g. "start current/lark --minimized at versions/0.4.7", so tests see which version each
    // start really ran.
    std::string line = "start " + program.lexically_relative(root_).string();
    for (const auto& arg : args) line += " " + arg;
    log.push_back(line + " at " + fs::read_symlink(root_ / "current").string());
    // Fails after logging, so the attempt still shows in the log.
    if (starts_fail) return fail("No such file or directory");
    // Each start takes the next scripted end time; once the list is used up, later children run
    // until stopped. With {300ms}, the first child ends at 300ms and a second one runs on.
    auto ends = child_ends_at.empty() ? std::nullopt : child_ends_at.front();
    if (!child_ends_at.empty()) child_ends_at.erase(child_ends_at.begin());
    // The clock captures this, so a child must not outlive its seams.
    return std::unique_ptr<ChildProcess>(
        std::make_unique<ScriptedChild>([this] { return elapsed; }, ends, child_code, log));
  }
  // The clock moves only with elapsed, from a fixed base.
  time_point now() override { return time_point(std::chrono::hours(1)) + elapsed; }
  // Advances time, then runs each event now due in time order, since the multimap is sorted, and
  // erases it so it runs once. An event at 2000ms fires on the first sleep that reaches or passes
  // 2000ms.
  void sleep_for(std::chrono::milliseconds d) override {
    elapsed += d;
    for (auto it = events.begin(); it != events.end();) {
      if (it->first <= elapsed) {
        it->second();
        it = events.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::chrono::milliseconds elapsed{0};
  std::chrono::milliseconds old_ends_at{600};
  // One entry per start, consumed from the front.
  std::vector<std::optional<std::chrono::milliseconds>> child_ends_at;  // per start; nothing: runs on
  int child_code = 0;
  bool starts_fail = false;
  // Actions keyed by the time they become due, such as a confirmation.
  std::multimap<std::chrono::milliseconds, std::function<void()>> events;
  std::vector<std::string> log;

 private:
  fs::path root_;
};

TEST_F(BundleInstall, TheRestarterKeepsAStartedVersionAndPutsBackOneThatFails) {
  // The confirmation the new version would make at its first start.
  const auto confirm = [this] { confirm_update_started(root / "versions/0.4.7/lark"); };
  const struct {
    const char* name;
    bool update = true;  // an update awaits its start
    std::optional<std::chrono::milliseconds> new_ends_at;
    int code = 0;
    std::optional<std::chrono::milliseconds> confirmed_at;
    bool starts_fail = false;
    RestartOutcome outcome;
    const char* current;
    std::vector<std::string> versions;
    std::vector<std::string> starts;  // the program and where current pointed
    // When set, the restarter is expected to ask the new version to end exactly once.
    bool stopped = false;  // asked to end, which it does
  } cases[] = {
      {"it starts and confirms", true, {}, 0, 2000ms, false, RestartOutcome::kConfirmed, "versions/0.4.7",
       {"0.4.6", "0.4.7"}, {"current/lark at versions/0.4.7"}},
      {"it hands over to a copy that confirms", true, 300ms, 0, 4000ms, false, RestartOutcome::kConfirmed,
       "versions/0.4.7", {"0.4.6", "0.4.7"}, {"current/lark at versions/0.4.7"}},
      {"it never confirms", true, {}, 0, {}, false, RestartOutcome::kRolledBack, "versions/0.4.6", {"0.4.6"},
       {"current/lark at versions/0.4.7", "current/lark at versions/0.4.6"}, true},
      {"it confirms too late", true, {}, 0, 9000ms, false, RestartOutcome::kRolledBack, "versions/0.4.6", {"0.4.6"},
       {"current/lark at versions/0.4.7", "current/lark at versions/0.4.6"}, true},
      {"it crashes", true, 1000ms, 139, 4000ms, false, RestartOutcome::kRolledBack, "versions/0.4.6", {"0.4.6"},
       {"current/lark at versions/0.4.7", "current/lark at versions/0.4.6"}},
      {"it fails and hands nothing over", true, 300ms, 1, {}, false, RestartOutcome::kRolledBack, "versions/0.4.6",
       {"0.4.6"}, {"current/lark at versions/0.4.7", "current/lark at versions/0.4.6"}},
      {"it cannot be started", true, {}, 0, {}, true, RestartOutcome::kFailed, "versions/0.4.6", {"0.4.6"},
       {"current/lark at versions/0.4.7", "current/lark at versions/0.4.6"}},
      {"no update awaits a start", false, 300ms, 1, {}, false, RestartOutcome::kStarted, "versions/0.4.7",
       {"0.4.6", "0.4.7"}, {"current/lark at versions/0.4.7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole table runs in one test, so each case rebuilds the install from scratch.
    TearDown();
    SetUp();
    ASSERT_TRUE(install(make_bundle("0.4.7")));
    // Without previous, no update is awaiting its start.
    if (!c.update) fs::remove(root / "previous");
    FakeRestartSeams seams(root);
    // Only the first start is scripted; a version started after putting back the old one runs on.
    seams.child_ends_at = {c.new_ends_at};
    seams.child_code = c.code;
    seams.starts_fail = c.starts_fail;
    if (c.confirmed_at) seams.events.emplace(*c.confirmed_at, confirm);

    // Old process 4321, a 5000ms window for the new version to confirm: the case confirming at
    // 9000ms falls outside it and is rolled back.
    EXPECT_EQ(finish_update(root, 4321, 5000ms, seams), c.outcome);
    EXPECT_EQ(current(), c.current);
    EXPECT_EQ(entry_names(root / "versions"), c.versions);
    EXPECT_FALSE(update_awaits_start(root));
    // A version put back is recorded, so that it is not offered again.
    const bool put_back = c.current == std::string("versions/0.4.6");
    EXPECT_EQ(versions_failed_to_start(root), put_back ? std::vector<std::string>{"0.4.7"} : std::vector<std::string>{});
    std::vector<std::string> starts;
    std::vector<std::string> stopped;
    // Starts as the log's size, so if nothing starts it stays past every index.
    size_t first_start = seams.log.size();
    for (size_t i = 0; i < seams.log.size(); ++i) {
      const auto& line = seams.log[i];
      if (line.starts_with("start ")) {
        starts.push_back(line.substr(6));
        first_start = std::min(first_start, i);
      }
      // Both ways of ending a child are gathered, so an unexpected terminate would fail the
      // comparison.
      if (line == "stop" || line == "terminate") stopped.push_back(line);
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(stopped, c.stopped ? std::vector<std::string>{"stop"} : std::vector<std::string>{});
    // Nothing starts before the old process has ended.
    ASSERT_GE(first_start, 1u);
    EXPECT_EQ(seams.log[first_start - 1], "ended? 4321");
    // Counts the checks of the old process before the first start.
    EXPECT_EQ(std::count(seams.log.begin(), seams.log.begin() + first_start, "ended? 4321"), 4);
  }
}

TEST_F(BundleInstall, TheRecordOfFailedStartsKeepsTheLastFewOnce) {
  EXPECT_TRUE(versions_failed_to_start(root).empty());
  // 0.4.7 fails twice; the record keeps it once and as the newest, giving {0.4.8, 0.4.7}.
  const std::vector<std::string> tried = {"0.4.7", "0.4.8", "0.4.7"};
  for (const auto& version : tried) {
    ASSERT_TRUE(install(make_bundle(version)));
    // Each roll back returns current to 0.4.6, so the next install again replaces 0.4.6.
    ASSERT_TRUE(roll_back_update(root));
  }
  EXPECT_EQ(versions_failed_to_start(root), (std::vector<std::string>{"0.4.8", "0.4.7"}));

  // A full record drops its oldest entry.
  std::string full;
  // A record of 16 lines, 1.0.0 to 1.0.15, oldest first.
  for (int i = 0; i < 16; ++i) full += "1.0." + std::to_string(i) + "\n";
  write_file(root / "failed-to-start", full);
  // Adding 0.4.9 drops 1.0.0, keeps 16 entries and puts 0.4.9 last.
  ASSERT_TRUE(install(make_bundle("0.4.9")));
  ASSERT_TRUE(roll_back_update(root));
  const auto kept = versions_failed_to_start(root);
  ASSERT_EQ(kept.size(), 16u);
  EXPECT_EQ(kept.front(), "1.0.1");
  EXPECT_EQ(kept.back(), "0.4.9");
  EXPECT_EQ(current(), "versions/0.4.6");
  // Neither previous nor any temporary file may stay at the top of the install after rolling back.
  EXPECT_EQ(entry_names(root), (std::vector<std::string>{"current", "failed-to-start", "versions"}))
      << "no temporary file left beside the record";
}

// An update installed at quit: its first start watches a copy of itself.
TEST_F(BundleInstall, TheFirstStartOfAnUpdateInstalledAtQuitIsWatched) {
  // The same confirmation as in the restarter test.
  const auto confirm = [this] { confirm_update_started(root / "versions/0.4.7/lark"); };
  const std::vector<std::string> args = {"--minimized"};
  const struct {
    const char* name;
    // Relative to root and normalised before use: "../../../elsewhere/lark" leads from root up to
    // base/home/elsewhere/lark, outside the install.
    std::string program = "versions/0.4.7/lark";  // the one the person started
    bool update = true;                            // an update awaits its start
    bool watched = false;                          // started by a watcher
    std::optional<std::chrono::milliseconds> confirmed_at;
    // Empty when the watcher should step aside, start nothing and let the program run as usual.
    std::optional<RestartOutcome> outcome;  // nothing: it starts as usual
    const char* current = "versions/0.4.7";
    std::vector<std::string> starts = {};
  } cases[] = {
      {"the new version confirms", "versions/0.4.7/lark", true, false, 1500ms, RestartOutcome::kConfirmed,
       "versions/0.4.7", {"current/lark --minimized at versions/0.4.7"}},
      {"the new version never confirms", "versions/0.4.7/lark", true, false, {}, RestartOutcome::kRolledBack,
       "versions/0.4.6",
       {"current/lark --minimized at versions/0.4.7", "current/lark --minimized at versions/0.4.6"}},
      {"the copy a watcher started", "versions/0.4.7/lark", true, true, {}, std::nullopt},
      {"no update awaits a start", "versions/0.4.7/lark", false, false, {}, std::nullopt},
      {"the old version started by its own path", "versions/0.4.6/lark", true, false, {}, std::nullopt},
      {"a program outside the install", "../../../elsewhere/lark", true, false, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(install(make_bundle("0.4.7")));
    if (!c.update) fs::remove(root / "previous");
    FakeRestartSeams seams(root);
    // The watched copy runs until stopped.
    seams.child_ends_at = {std::nullopt};
    if (c.confirmed_at) seams.events.emplace(*c.confirmed_at, confirm);

    // The watch gets the program path, its arguments, whether it was itself started by a watcher,
    // and a 5000ms window.
    EXPECT_EQ(watch_first_start((root / c.program).lexically_normal(), args, c.watched, 5000ms, seams), c.outcome);
    EXPECT_EQ(current(), c.current);
    std::vector<std::string> starts;
    for (const auto& line : seams.log) {
      if (line.starts_with("start ")) starts.push_back(line.substr(6));
    }
    EXPECT_EQ(starts, c.starts);
    // A watch that decided must leave no update pending.
    if (c.outcome) EXPECT_FALSE(update_awaits_start(root));
    // A watch that stepped aside must leave the pending state as it found it.
    if (!c.outcome) EXPECT_EQ(update_awaits_start(root), c.update) << "left for the program's own start";
  }
}

TEST_F(BundleInstall, RestarterCommandLine) {
  // Arguments the restarter is started with; argv adds the program name in front, as a real start
  // would.
  const auto args = restarter_args(root, 4321, 2500ms);
  std::vector<std::string> argv = {"lark"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The install's root comes second after the program name.
  EXPECT_EQ(argv[2], root.string());
  // Not a restarter's: left to the program.
  EXPECT_FALSE(run_update_restarter({"lark"}));
  EXPECT_FALSE(run_update_restarter({"lark", "--minimized"}));
  // An ordinary argument such as a link must not be mistaken for a restarter's.
  EXPECT_FALSE(run_update_restarter({"lark", "lark://pair?payload=x"}));
  // A restarter's with bad values: ends at once, changing nothing.
  const auto before = snapshot(root);
  // Spoils one value at a time: the root becomes relative, the two values after it become "-1",
  // and each run must return 2.
  for (size_t bad : {2u, 3u, 4u}) {
    auto broken = argv;
    broken[bad] = bad == 2 ? "relative/root" : "-1";
    EXPECT_EQ(run_update_restarter(broken), 2) << bad;
  }
  EXPECT_EQ(snapshot(root), before);
}

// The real seams, with small shell programs as the versions: a new version
// that fails brings the old one back, which then runs.
TEST_F(BundleInstall, TheRestarterPutsBackAFailingVersionForReal) {
  // The new version is a script that fails at once with code 3.
  ASSERT_TRUE(install(make_bundle("0.4.7", [](const fs::path& s) {
    write_file(s / "lark-0.4.7/lark", "#!/bin/sh\nexit 3\n", true);
  })));
  const fs::path ran = base / "old-version-ran";
  // The old version is rewritten to leave a marker file, proving that it was started again.
  write_file(old_program, "#!/bin/sh\necho ran > '" + ran.string() + "'\n", true);
  // A short-lived real process stands for the old program whose end the restarter must await.
  auto old = make_process_launcher()->launch({.program = "sleep", .args = {"0.3"}, .detach = false});
  ASSERT_TRUE(old) << old.error();

  auto seams = make_restart_seams();
  // Real seams and a 20s window: the new version exits long before confirming, so it is rolled
  // back.
  EXPECT_EQ(finish_update(root, old.value()->pid(), 20s, *seams), RestartOutcome::kRolledBack);
  EXPECT_EQ(current(), "versions/0.4.6");
  // The version that failed is removed, not kept beside the old one.
  EXPECT_FALSE(fs::exists(root / "versions/0.4.7"));
  // The old version is started without being waited for, so the marker is polled for up to 100 ×
  // 50ms = 5s.
  for (int i = 0; i < 100 && !fs::exists(ran); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_all(ran), "ran\n");
}

}  // namespace
}  // namespace lark::platform
