// The shared package archives (made with GNU tar) through the extractor.
#include <pelmo/archive/extract.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <pelmo/testing/test_data.h>

#include "archive_fixture.h"

namespace {

namespace fs = std::filesystem;
using pelmo::test::readFile;
using pelmo::test::readFileText;
using pelmo::test::kNoLimits;
using pelmo::test::Sandbox;

fs::path archives() { return pelmo::testing::testDataPath("archives"); }

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The 07777 mask
// drops the file type but keeps setuid, setgid and sticky, so a comparison with 0755u also fails
// when one of those is set.
unsigned modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(SharedArchives, GoodBundleInstallsWithModesAndLinks) {
  Sandbox sandbox;
  auto result = pelmo::archive::extractBundle(readFile(archives() / "good-bundle.tar.gz"), sandbox.unpackDir(), kNoLimits);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(sandbox.strayPaths().empty());

  const fs::path u = sandbox.unpackDir();
  // Written in sorted order because the comparison is between whole vectors: a missing path, an
  // extra one or a different order fails the test.
  std::vector<std::string> expected = {
      "Contents",
      "Contents/Frameworks",
      "Contents/Frameworks/Bar.framework",
      "Contents/Frameworks/Bar.framework/Bar",
      "Contents/Frameworks/Bar.framework/Versions",
      "Contents/Frameworks/Bar.framework/Versions/A",
      "Contents/Frameworks/Bar.framework/Versions/A/Bar",
      "Contents/Frameworks/Bar.framework/Versions/Current",
      "Contents/Info.plist",
      "Contents/MacOS",
      "Contents/MacOS/foo",
      "Contents/Resources",
      "Contents/Resources/data.txt",
      "Contents/Resources/foo-link",
  };
  EXPECT_EQ(sandbox.unpackedPaths(), expected);  // the 15th entry, Foo.app/, is the unpack directory

  EXPECT_EQ(modeOf(u / "Contents/MacOS/foo"), 0755u);
  EXPECT_EQ(modeOf(u / "Contents/Frameworks/Bar.framework/Versions/A/Bar"), 0755u);
  EXPECT_EQ(modeOf(u / "Contents/Info.plist"), 0644u);
  EXPECT_EQ(modeOf(u / "Contents/Resources/data.txt"), 0644u);
  EXPECT_EQ(modeOf(u / "Contents/MacOS"), 0755u);

  // Targets are the text stored in each link. The first one passes through the second:
  // Versions/Current/Bar becomes Versions/A/Bar once Current resolves to A.
  const std::pair<const char*, const char*> links[] = {
      {"Contents/Frameworks/Bar.framework/Bar", "Versions/Current/Bar"},
      {"Contents/Frameworks/Bar.framework/Versions/Current", "A"},
      {"Contents/Resources/foo-link", "../MacOS/foo"},
  };
  // is_symlink and read_symlink look at the link itself, so a link unpacked as a copy of its
  // target fails here even when its content is right.
  for (const auto& [link, target] : links) {
    EXPECT_TRUE(fs::is_symlink(u / link)) << link;
    EXPECT_EQ(fs::read_symlink(u / link), target) << link;
  }
  EXPECT_NE(readFileText(u / "Contents/Info.plist").find("<key>CFBundleExecutable</key>"), std::string::npos);
  // Reading through the link resolves ../MacOS/foo from Contents/Resources, which shows that the
  // stored target also works on disk.
  EXPECT_EQ(readFileText(u / "Contents/Resources/foo-link"), readFileText(u / "Contents/MacOS/foo"));
}

TEST(SharedArchives, UnsafeAndBrokenArchivesFailLeavingNothing) {
  // Each error is compared in full, so rewording a message means changing this table. In the
  // symlink case the target counts from the link's own directory: from Foo.app/Contents the first
  // `..` reaches Foo.app and the second already leaves the bundle.
  const std::pair<const char*, std::string> cases[] = {
      {"path-dotdot.tar.gz",
       "Refusing archive entry `Foo.app/../../evil-dotdot.txt`: it has a parent-directory component"},
      {"path-leading-dotdot.tar.gz",
       "Refusing archive entry `../evil-leading-dotdot.txt`: it has a parent-directory component"},
      {"path-absolute.tar.gz", "Refusing archive entry `/tmp/evil-absolute.txt`: it has an absolute path"},
      {"symlink-escape-relative.tar.gz",
       "Refusing archive entry `Foo.app/Contents/escape`: it is a symbolic link to `../../..`, outside the bundle"},
      {"not-gzip-plain-tar.tar.gz", "invalid gzip header"},
      {"not-gzip-text.tar.gz", "invalid gzip header"},
      {"truncated-half.tar.gz", "The package is corrupt: its gzip data ends before the end of the stream"},
      {"crc-mismatch.tar.gz", "The package is corrupt: its gzip data fails the CRC-32 check"},
  };
  const fs::path evilAbsolute = "/tmp/evil-absolute.txt";
  // symlink_status does not follow links, so a dangling link at that path also counts as existing.
  // A file that was there before the test must not be blamed on the extractor.
  const bool evilExistedBefore = fs::exists(fs::symlink_status(evilAbsolute));
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // A new sandbox for each case, so the two emptiness checks below speak of this archive alone.
    Sandbox sandbox;
    auto result = pelmo::archive::extractBundle(readFile(archives() / name), sandbox.unpackDir(), kNoLimits);
    // A wrongly accepted archive ends the whole test here, since there would be no error to read;
    // the cases after it do not run.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), text);
    EXPECT_TRUE(sandbox.unpackedPaths().empty());
    EXPECT_EQ(sandbox.strayPaths(), std::vector<std::string>{});
  }
  if (!evilExistedBefore) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(evilAbsolute)));
  }
}

}  // namespace
