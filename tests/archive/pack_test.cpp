// Packing a bundle tree and unpacking it again.
#include <pelmo/archive/extract.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <pelmo/testing/test_data.h>

#include "archive_fixture.h"

namespace {

namespace fs = std::filesystem;
using pelmo::test::readFile;
using pelmo::test::kNoLimits;
using pelmo::test::Sandbox;

// One path of a tree in a form that can be compared. linkOrContent stays empty for anything but a
// link or a regular file, so directories compare by path and mode alone.
struct Node {
  std::string path;
  unsigned mode;
  std::string linkOrContent;
  bool operator==(const Node&) const = default;
};

// Lists a tree by paths relative to its root, so that trees in different places can compare equal.
// Directory iteration has no fixed order, hence the sort. The iterator does not descend through
// links to directories, so a linked framework version appears once, as a link.
std::vector<Node> describe(const fs::path& root) {
  std::vector<Node> nodes;
  for (const auto& rel : [&] {
         std::vector<std::string> paths;
         for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
           paths.push_back(it->path().lexically_relative(root).generic_string());
         std::sort(paths.begin(), paths.end());
         return paths;
       }()) {
    struct stat st{};
    lstat((root / rel).c_str(), &st);
    std::string extra;
    if (S_ISLNK(st.st_mode)) extra = "-> " + fs::read_symlink(root / rel).string();
    if (S_ISREG(st.st_mode)) extra = pelmo::test::readFileText(root / rel);
    // The whole st_mode goes in, file type bits included, so a link that came back as a regular
    // file differs even with equal permissions.
    nodes.push_back({rel, static_cast<unsigned>(st.st_mode), extra});
  }
  return nodes;
}

TEST(PackBundle, RoundTripsTheGoodBundleDeterministically) {
  Sandbox original;
  auto good = readFile(pelmo::testing::testDataPath("archives/good-bundle.tar.gz"));
  ASSERT_TRUE(pelmo::archive::extractBundle(good, original.unpackDir(), kNoLimits).ok());
  // Pack it under a bundle name of its own.
  const fs::path bundle = original.root() / "Pelmo.app";
  // Entry names in the packed archive start with the directory's own name, which the checks below
  // expect to be Pelmo.app. After this the old unpack directory no longer exists.
  fs::rename(original.unpackDir(), bundle);

  auto packed = pelmo::archive::packBundle(bundle);
  ASSERT_TRUE(packed.ok()) << packed.error();
  // With a trailing slash the last path component is empty; the archive must still be named after
  // Pelmo.app and match the first one byte for byte.
  auto again = pelmo::archive::packBundle(bundle.string() + "/");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*packed, *again);

  auto paths = pelmo::test::listTarGz(*packed);
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), "Pelmo.app/");
  for (const auto& p : paths) EXPECT_TRUE(p.starts_with("Pelmo.app/")) << p;
  // A directory's name is a prefix of the names inside it, so sorted order also puts each
  // directory before its contents.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));

  Sandbox copy;
  auto result = pelmo::archive::extractBundle(*packed, copy.unpackDir(), kNoLimits);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(describe(copy.unpackDir()), describe(bundle));

  const fs::path file = original.root() / "out.tar.gz";
  ASSERT_TRUE(pelmo::archive::packBundle(bundle, file).ok());
  EXPECT_EQ(readFile(file), *packed);
}

TEST(PackBundle, RefusesWhatABundleCannotHold) {
  Sandbox sandbox;
  const fs::path bundle = sandbox.root() / "Foo.app";
  fs::create_directories(bundle / "Contents");
  // A named pipe stands for the kinds of file that are none of the three a bundle may hold.
  ASSERT_EQ(mkfifo((bundle / "Contents/pipe").c_str(), 0644), 0);
  auto packed = pelmo::archive::packBundle(bundle);
  ASSERT_FALSE(packed.ok());
  EXPECT_EQ(packed.error(), "Cannot pack " + (bundle / "Contents/pipe").string() +
                                ": not a directory, regular file or symbolic link");
  auto toFile = pelmo::archive::packBundle(bundle, sandbox.root() / "out.tar.gz");
  ASSERT_FALSE(toFile.ok());
  // The form that writes to a file must not leave a partial archive at the destination when
  // packing fails.
  EXPECT_FALSE(fs::exists(sandbox.root() / "out.tar.gz"));

  auto missing = pelmo::archive::packBundle(sandbox.root() / "None.app");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "The bundle " + (sandbox.root() / "None.app").string() + " is not a directory");
}

}  // namespace
