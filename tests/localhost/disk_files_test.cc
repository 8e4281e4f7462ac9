// The host's files on a real POSIX disk: the copy and the reads over the real
// file system seam.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "localhost/host_files.h"
#include "localhost/real_seams.h"

namespace lark::localhost {
namespace {

// copy_dir_recursive and the migration on a real disk: links and special files
// only show their faults there.
class CopyTree : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place and creates the directory, so each test gets its own
  // root; a failure here stops the test before root_ is set.
  void SetUp() override {
    char tmpl[] = "/tmp/lark-copy-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  // remove_all also clears the links and pipes that tests leave behind.
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Creates the parent directories first, because an ofstream cannot create missing folders.
  void write(const std::filesystem::path& p, const std::string& s) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << s;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::filesystem::path root_;
  // The real disk seam, so links, pipes and permissions behave as they do outside tests.
  std::unique_ptr<FileSystem> disk_ = make_disk_file_system();
};

// The destination is two levels deep and mostly missing, and link.txt points outside the source,
// so the copy must create folders and write the link's content as a regular file.
TEST_F(CopyTree, CopiesNestedFilesFollowsFileLinksAndReplaces) {
  auto src = root_ / "old", dst = root_ / "new" / "deeper";
  write(src / "state.json", "{}");
  write(src / "threads" / "t1" / "messages.json", "[1]");
  write(root_ / "outside.txt", "linked");
  std::filesystem::create_symlink(root_ / "outside.txt", src / "link.txt");
  // A stale file already at the destination checks that the copy replaces it rather than keeping
  // it.
  write(dst / "state.json", "stale");

  ASSERT_TRUE(copy_dir_recursive(*disk_, src, dst).ok());
  EXPECT_EQ(read(dst / "state.json"), "{}");
  EXPECT_EQ(read(dst / "threads" / "t1" / "messages.json"), "[1]");
  EXPECT_EQ(read(dst / "link.txt"), "linked");
  EXPECT_FALSE(std::filesystem::is_symlink(dst / "link.txt"));
}

// Each kind gets its own folder under root_, and every case must end in an error rather than
// recursing forever or blocking.
TEST_F(CopyTree, StopsWithoutHangingOnLinksToDirectoriesAndPipes) {
  for (const char* kind : {"dir link", "loop link", "fifo", "dangling link"}) {
    SCOPED_TRACE(kind);
    auto src = root_ / kind / "src", dst = root_ / kind / "dst";
    std::filesystem::create_directories(src);
    std::string k = kind;
    if (k == "dir link") {
      std::filesystem::create_directories(root_ / kind / "elsewhere");
      std::filesystem::create_directory_symlink(root_ / kind / "elsewhere", src / "entry");
    } else if (k == "loop link") {
      // The link points at src itself, so following it would recurse without end.
      std::filesystem::create_directory_symlink(src, src / "entry");
    } else if (k == "fifo") {
      ASSERT_EQ(::mkfifo((src / "entry").c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(root_ / "missing", src / "entry");
    }
    EXPECT_FALSE(copy_dir_recursive(*disk_, src, dst).ok());
  }
}

TEST_F(CopyTree, ReadFileRefusesPipesAndOversizedFiles) {
  ASSERT_EQ(::mkfifo((root_ / "admin.token").c_str(), 0600), 0);
  // Opening a pipe for reading with no writer would block.
  EXPECT_EQ(disk_->read_file(root_ / "admin.token", 100), std::nullopt);  // returns, never blocks
  write(root_ / "big", std::string(101, 'x'));
  // The limit is inclusive: 101 bytes are refused at 100 and returned at 101.
  EXPECT_EQ(disk_->read_file(root_ / "big", 100), std::nullopt);
  EXPECT_EQ(disk_->read_file(root_ / "big", 101), std::string(101, 'x'));
  EXPECT_EQ(disk_->read_file(root_, 100), std::nullopt);  // a directory
}

}  // namespace
}  // namespace lark::localhost
