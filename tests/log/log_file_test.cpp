// The support log's file sink on a real disk: rotation, and a directory or disk that cannot
// take the records.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <pelmo/support/log.h>
#include <pelmo/support/log_file.h>

namespace pelmo::log {
namespace {

namespace fs = std::filesystem;

class FileLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the X's, so the pattern has to be a writable array and is
    // the directory's path only after the call.
    char pattern[] = "/tmp/pelmo-log-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The sink serves the whole process, so it goes first: a later test would otherwise still log
    // to a file in a removed directory.
    removeSink();
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path root_;
};

TEST_F(FileLog, WritesRecordsFromItsLevelUpAndRotatesBySize) {
  FileLogOptions options;
  // Neither level exists yet, so the sink has to create both. The directory must then be open to
  // its owner alone, and the log file readable and writable by its owner alone.
  options.directory = root_ / "state" / "pelmo";
  options.maxFileSize = 2048;
  options.maxFiles = 2;
  auto file = installFileSink(options);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file, options.directory / "support.log");
  EXPECT_EQ(fs::status(options.directory).permissions() & fs::perms::all, fs::perms::owner_all);

  // No level is set in the options, so this relies on the default, which takes info and drops
  // debug.
  debug("not at this level");
  info("first record");
  EXPECT_NE(read(*file).find(" info first record\n"), std::string::npos);
  EXPECT_EQ(read(*file).find("not at this level"), std::string::npos);
  EXPECT_EQ(fs::status(*file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Each message has at least 55 characters (14 of text, a digit, 40 dots), so 200 of them exceed
  // 11,000 bytes, while three files of 2048 hold 6144. Rotation must therefore also discard the
  // oldest records.
  for (int i = 0; i < 200; ++i) warning("record number " + std::to_string(i) + std::string(40, '.'));
  std::map<std::string, std::uintmax_t> files;
  for (const auto& entry : fs::directory_iterator(options.directory)) {
    files[entry.path().filename().string()] = entry.file_size();
  }
  // The current file and the two rotated ones, none past the size.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_TRUE(files.contains("support.log") && files.contains("support.1.log") && files.contains("support.2.log"));
  for (const auto& [name, size] : files) EXPECT_LE(size, 2048u) << name;
  EXPECT_NE(read(*file).find("record number 199"), std::string::npos);
  EXPECT_EQ(fileSinkWriteFailures(), 0u);
}

TEST_F(FileLog, ADirectoryThatCannotBeMadeInstallsNothing) {
  if (geteuid() == 0) {
    // Root writes through permission bits: a plain file in the way stands in for them.
    std::ofstream(root_ / "blocked") << "x";
  } else {
    // Without write permission on this directory, the "pelmo" directory below cannot be made in
    // it.
    fs::create_directory(root_ / "blocked");
    fs::permissions(root_ / "blocked", fs::perms::owner_read | fs::perms::owner_exec);
  }
  FileLogOptions options;
  options.directory = root_ / "blocked" / "pelmo";
  auto file = installFileSink(options);
  ASSERT_FALSE(file.ok());
  EXPECT_NE(file.error().find("cannot create"), std::string::npos) << file.error();
  EXPECT_FALSE(enabled(Level::Error));
  // Logging with no sink installed must simply return.
  error("goes nowhere");
}

TEST_F(FileLog, AFileThatCannotBeOpenedInstallsNothing) {
  fs::create_directories(root_ / "pelmo" / "support.log");  // a directory where the file goes
  FileLogOptions options;
  options.directory = root_ / "pelmo";
  auto file = installFileSink(options);
  ASSERT_FALSE(file.ok());
  EXPECT_NE(file.error().find("cannot open"), std::string::npos) << file.error();
  EXPECT_FALSE(enabled(Level::Error));
}

TEST_F(FileLog, AFullDiskLosesRecordsAndNothingElse) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_directories(root_ / "pelmo");
  // Opening /dev/full works but writing to it fails as on a full disk, so the sink installs
  // normally through the link and the trouble starts with the records.
  fs::create_symlink("/dev/full", root_ / "pelmo" / "support.log");
  FileLogOptions options;
  options.directory = root_ / "pelmo";
  options.maxFileSize = 1024;
  auto file = installFileSink(options);
  ASSERT_TRUE(file.ok()) << file.error();
  for (int i = 0; i < 100; ++i) info("a record the disk has no room for " + std::string(40, '.'));
  // Only a lower bound: the test leaves open how many of the 100 records are counted. The sink
  // stays installed despite the failures.
  EXPECT_GT(fileSinkWriteFailures(), 0u);
  EXPECT_TRUE(enabled(Level::Info));
}

TEST(StateDirectory, XdgStateHomeFirstThenHome) {
  auto lookup = [](std::map<std::string, const char*> values) {
    // The map is copied into the returned lambda, which outlives the parameter. A missing name
    // gives nullptr, as getenv does for an unset variable, so the real environment plays no part.
    return [values](const char* name) -> const char* {
      auto found = values.find(name);
      return found == values.end() ? nullptr : found->second;
    };
  };
  EXPECT_EQ(userStateDirectory("pelmo", lookup({{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}})), fs::path("/s/pelmo"));
  EXPECT_EQ(userStateDirectory("pelmo", lookup({{"HOME", "/h"}})), fs::path("/h/.local/state/pelmo"));
  // A relative value is not a base directory.
  EXPECT_EQ(userStateDirectory("pelmo", lookup({{"XDG_STATE_HOME", "rel"}, {"HOME", "/h"}})),
            fs::path("/h/.local/state/pelmo"));
  // An empty value is no base directory, and without HOME there is nothing to fall back on, so the
  // result is empty.
  EXPECT_EQ(userStateDirectory("pelmo", lookup({{"XDG_STATE_HOME", ""}})), std::nullopt);
  EXPECT_EQ(levelFromText("debug"), Level::Debug);
  // Level names are matched with their case; unknown text and a null pointer both give Info.
  EXPECT_EQ(levelFromText("DEBUG"), Level::Info);
  EXPECT_EQ(levelFromText(nullptr), Level::Info);
}

}  // namespace
}  // namespace pelmo::log
