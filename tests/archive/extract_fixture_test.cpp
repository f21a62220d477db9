// Entries the shared archives do not cover, in archives made here.
#include <pelmo/archive/extract.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <pelmo/testing/test_data.h>

#include "archive_fixture.h"

namespace {

namespace fs = std::filesystem;
using pelmo::test::FixtureEntry;
using pelmo::test::makeTarGz;
using pelmo::test::kNoLimits;
using pelmo::test::Sandbox;
using pelmo::test::TarFormat;
using E = FixtureEntry;

// lstat looks at the path itself and doesn't follow a link. The mask drops the file type but keeps
// the set-user-id, set-group-id and sticky bits, so a leftover 04755 would show up as different
// from 0755.
unsigned modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The text is the whole expected message, compared word for word.
struct RefusedCase {
  const char* what;
  std::vector<FixtureEntry> entries;
  std::string text;
};

TEST(ExtractFixtures, RefusedEntriesFailAndLeaveNothing) {
  // A valid entry that comes first in many cases, so that the refusal arrives after good content
  // and the empty directory shows that this was left out or undone too.
  const E info{"Foo.app/Contents/Info.plist", E::File, 0644, "<plist/>"};
  // Two cases turn on following links instead of reading their text. In Contents, "here/../.."
  // reads as the bundle directory, but "here" points to ".", so it really climbs from Contents
  // past the bundle. Likewise "here/.." beside "up" looks harmless until "here" is known to be
  // ".", and that link comes later in the archive, so a check made on arrival alone would miss it.
  // The messages quote the entry as the archive spells it, but name earlier links and files
  // relative to the bundle.
  const std::vector<RefusedCase> cases = {
      {"hard link",
       {info, {"Foo.app/Contents/copy", E::Hardlink, 0644, "", "Foo.app/Contents/Info.plist"}},
       "Refusing archive entry `Foo.app/Contents/copy`: it is a hard link"},
      {"link with an absolute target",
       {info, {"Foo.app/Contents/etc", E::Symlink, 0777, "", "/etc"}},
       "Refusing archive entry `Foo.app/Contents/etc`: it is a symbolic link to the absolute path `/etc`"},
      {"file written through a link made earlier in the archive",
       {{"Foo.app/Contents/Real", E::Directory, 0755},
        {"Foo.app/Contents/alias", E::Symlink, 0777, "", "Real"},
        {"Foo.app/Contents/alias/evil.txt", E::File, 0644, "x"}},
       "Refusing archive entry `Foo.app/Contents/alias/evil.txt`: it lies under the symbolic link "
       "`Contents/alias`"},
      {"file replacing a link",
       {{"Foo.app/Contents/alias", E::Symlink, 0777, "", "Info.plist"}, {"Foo.app/Contents/alias", E::File, 0644, "x"}},
       "Refusing archive entry `Foo.app/Contents/alias`: it repeats an earlier entry"},
      {"file below an earlier file",
       {info, {"Foo.app/Contents/Info.plist/x", E::File, 0644, "x"}},
       "Refusing archive entry `Foo.app/Contents/Info.plist/x`: it lies under the file `Contents/Info.plist`"},
      {"file given twice", {info, info}, "Refusing archive entry `Foo.app/Contents/Info.plist`: it repeats an earlier entry"},
      {"character device",
       {info, {"Foo.app/Contents/null", E::CharDevice, 0666}},
       "Refusing archive entry `Foo.app/Contents/null`: it is not a directory, regular file or symbolic link"},
      {"fifo",
       {info, {"Foo.app/Contents/pipe", E::Fifo, 0644}},
       "Refusing archive entry `Foo.app/Contents/pipe`: it is not a directory, regular file or symbolic link"},
      {"link escaping through another link",
       {info, {"Foo.app/Contents/here", E::Symlink, 0777, "", "."}, {"Foo.app/Contents/up", E::Symlink, 0777, "", "here/../.."}},
       "Refusing archive entry `Foo.app/Contents/up`: it is a symbolic link to `here/../..`, outside the bundle"},
      {"link escaping through a link written after it",
       {info, {"Foo.app/up", E::Symlink, 0777, "", "here/.."}, {"Foo.app/here", E::Symlink, 0777, "", "."}},
       "Refusing archive entry `Foo.app/up`: it is a symbolic link to `here/..`, outside the bundle"},
      {"link to the bundle's parent", {info, {"Foo.app/up", E::Symlink, 0777, "", ".."}},
       "Refusing archive entry `Foo.app/up`: it is a symbolic link to `..`, outside the bundle"},
      {"empty link target", {info, {"Foo.app/empty", E::Symlink, 0777, "", ""}},
       "Refusing archive entry `Foo.app/empty`: it is a symbolic link with an empty target"},
      {"absolute path after the bundle name", {info, {"Foo.app//etc/evil", E::File, 0644, "x"}},
       "Refusing archive entry `Foo.app//etc/evil`: it has an absolute path"},
      {"second bundle directory", {info, {"Bar.app/Contents/x", E::File, 0644, "x"}},
       "Refusing archive entry `Bar.app/Contents/x`: it lies outside the bundle directory `Foo.app`"},
      {"bundle that is a file", {{"Foo.app", E::File, 0644, "x"}},
       "Refusing archive entry `Foo.app`: the bundle itself is not a directory"},
      {"no entries", {}, "The archive holds no application bundle"},
      {"only the bundle directory", {{"Foo.app/", E::Directory, 0755}}, "The archive holds no application bundle"},
      {"refused after a read-only directory",
       {{"Foo.app/Contents", E::Directory, 0555}, info, {"Foo.app/../x", E::File, 0644, "x"}},
       "Refusing archive entry `Foo.app/../x`: it has a parent-directory component"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sandbox for each case, since extraction wants an empty directory and leftovers of one
    // case would be blamed on the next.
    Sandbox sandbox;
    auto result = pelmo::archive::extractBundle(makeTarGz(c.entries), sandbox.unpackDir(), kNoLimits);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.text);
    // In the last case this also shows that cleaning up copes with a directory that the archive
    // made read-only.
    EXPECT_TRUE(sandbox.unpackedPaths().empty());
    EXPECT_TRUE(sandbox.strayPaths().empty());
  }
}

TEST(ExtractFixtures, NonTarAndBrokenGzipFailWithTheReadersText) {
  Sandbox sandbox;
  // The gzip layer is valid here and only its content isn't a tar, so the message is about the
  // archive format, unlike the broken headers below.
  auto notTar = pelmo::archive::extractBundle(pelmo::test::gzipBytes("just some text\n"), sandbox.unpackDir(), kNoLimits);
  ASSERT_FALSE(notTar.ok());
  EXPECT_EQ(notTar.error(), "Unrecognized archive format");

  auto archive = makeTarGz({{"Foo.app/Contents/Info.plist", E::File, 0644, std::string(100000, 'x')}});
  // Damages a byte in the middle, well away from the gzip header and trailer. Which message
  // results depends on how the damaged data decodes, so only its presence is checked.
  archive[archive.size() / 2] ^= 0xff;
  auto corrupt = pelmo::archive::extractBundle(archive, sandbox.unpackDir(), kNoLimits);
  ASSERT_FALSE(corrupt.ok());
  EXPECT_FALSE(corrupt.error().empty());
  EXPECT_TRUE(sandbox.unpackedPaths().empty());

  // No bytes, half of the two-byte gzip signature, the signature alone, and a header whose method
  // byte is 7 where deflate is 8. All four must give the same message. The sandbox can be reused
  // because a failed run leaves it empty.
  for (std::vector<std::uint8_t> bytes : {std::vector<std::uint8_t>{}, {0x1f}, {0x1f, 0x8b}, {0x1f, 0x8b, 0x07, 0}}) {
    auto result = pelmo::archive::extractBundle(bytes, sandbox.unpackDir(), kNoLimits);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "invalid gzip header");
  }
}

TEST(ExtractFixtures, InstallsUnderTheUnpackDirectoryWhateverTheBundleIsCalled) {
  for (auto format : {TarFormat::Pax, TarFormat::Gnu, TarFormat::Ustar}) {
    SCOPED_TRACE(static_cast<int>(format));
    // Together with "Other.app/" this is 170 characters, more than the 100 bytes of a tar header's
    // name field, so the GNU format has to carry it in a separate long-name record.
    const std::string longName = "Contents/Resources/" + std::string(60, 'd') + "/" + std::string(80, 'f');
    // The paths mix a leading "./", an inner "./" and a double slash, all of which must come out
    // as plain paths. The directory "ro" is given as read-only before the file inside it, so its
    // mode can't take effect until that file is written. The dangling link is allowed because its
    // target would lie inside the bundle, even though nothing is there. Contents has no entry of
    // its own and must be created along the way.
    std::vector<FixtureEntry> entries = {
        {"./Other.app/", E::Directory, 0755},
        {"./Other.app/Contents/MacOS/run", E::File, 04755, "#!/bin/sh\n"},
        {"./Other.app/Contents/Resources/ro", E::Directory, 0555},
        {"./Other.app/Contents/Resources/ro/inside.txt", E::File, 0600, "inside"},
        {"./Other.app/Contents/./Resources//self", E::Symlink, 0777, "", "./ro/../ro/inside.txt"},
        {"./Other.app/Contents/Resources/dangling", E::Symlink, 0777, "", "missing/file"},
    };
    if (format != TarFormat::Ustar) entries.push_back({"Other.app/" + longName, E::File, 0644, "long"});
    Sandbox sandbox;
    auto result = pelmo::archive::extractBundle(makeTarGz(entries, format), sandbox.unpackDir(), kNoLimits);
    ASSERT_TRUE(result.ok()) << result.error();
    // The bundle's own name is dropped: Other.app/Contents/MacOS/run ends up as Contents/MacOS/run
    // directly below the unpack directory.
    const fs::path u = sandbox.unpackDir();
    EXPECT_EQ(modeOf(u / "Contents/MacOS/run"), 0755u);  // set-user-id dropped, still executable
    EXPECT_EQ(modeOf(u / "Contents/Resources/ro"), 0555u);
    EXPECT_EQ(modeOf(u / "Contents/Resources/ro/inside.txt"), 0600u);
    // The link text must be stored unchanged, not tidied to "ro/inside.txt"; the next check shows
    // that it still leads to the file.
    EXPECT_EQ(fs::read_symlink(u / "Contents/Resources/self"), "./ro/../ro/inside.txt");
    EXPECT_EQ(pelmo::test::readFileText(u / "Contents/Resources/self"), "inside");
    EXPECT_EQ(fs::read_symlink(u / "Contents/Resources/dangling"), "missing/file");
    if (format != TarFormat::Ustar) {
      EXPECT_EQ(pelmo::test::readFileText(u / longName), "long");
    }
    EXPECT_TRUE(sandbox.strayPaths().empty());
  }
}

TEST(ExtractFixtures, KeepsNonAsciiNamesAsTheyAre) {
  Sandbox sandbox;
  // The escapes are the UTF-8 bytes of an accented letter and the euro sign. They must come back
  // byte for byte, without being converted or normalised.
  const std::string name = "Contents/Resources/caf\xc3\xa9 \xe2\x82\xac.txt";
  auto result = pelmo::archive::extractBundle(makeTarGz({{"Foo.app/" + name, E::File, 0644, "x"}}),
                                              sandbox.unpackDir(), kNoLimits);
  ASSERT_TRUE(result.ok()) << result.error();
  // The listing includes the two parent directories, which the archive never mentions and
  // extraction has to make.
  EXPECT_EQ(sandbox.unpackedPaths(),
            (std::vector<std::string>{"Contents", "Contents/Resources", name}));
}

TEST(ExtractFixtures, RepeatedDirectoriesAreFine) {
  Sandbox sandbox;
  // Contents first comes into being as the parent of "x" and is then listed twice. Unlike a
  // repeated file, which is refused, this is accepted, and the last mode given, 0750, is the one
  // that stays.
  auto result = pelmo::archive::extractBundle(
      makeTarGz({{"Foo.app/Contents/x", E::File, 0644, "x"}, {"Foo.app/Contents", E::Directory, 0700},
                 {"Foo.app/Contents/", E::Directory, 0750}}),
      sandbox.unpackDir(), kNoLimits);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(modeOf(sandbox.unpackDir() / "Contents"), 0750u);
}

TEST(ExtractFixtures, TheUnpackDirectoryMustExistAndBeEmpty) {
  Sandbox sandbox;
  auto archive = makeTarGz({{"Foo.app/x", E::File, 0644, "x"}});
  // The unpack directory isn't created on demand; the caller has to make it first.
  auto missing = pelmo::archive::extractBundle(archive, sandbox.root() / "missing", kNoLimits);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before extraction starts.
  std::ofstream(sandbox.unpackDir() / "keep") << "mine";
  auto notEmpty = pelmo::archive::extractBundle(archive, sandbox.unpackDir(), kNoLimits);
  ASSERT_FALSE(notEmpty.ok());
  // The message gives the resolved path, which differs from the sandbox's own where the temporary
  // directory is reached through a link.
  EXPECT_EQ(notEmpty.error(), "The unpack directory " + fs::canonical(sandbox.unpackDir()).string() + " is not empty");
  // A refused run must not clear away files that it didn't write.
  EXPECT_EQ(pelmo::test::readFileText(sandbox.unpackDir() / "keep"), "mine");
}

TEST(ExtractFixtures, UnpacksThroughALinkedUnpackDirectory) {
  // The unpack directory may be reached through a link (as the temporary directory often is).
  Sandbox sandbox;
  // The link sits in the sandbox root, outside the unpack directory, so strayPaths would report
  // it; that is why it isn't checked here.
  fs::create_directory_symlink(sandbox.unpackDir(), sandbox.root() / "via-link");
  auto result = pelmo::archive::extractBundle(makeTarGz({{"Foo.app/x", E::File, 0644, "x"}}), sandbox.root() / "via-link", kNoLimits);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(pelmo::test::readFileText(sandbox.unpackDir() / "x"), "x");
}

// The tar reader stops at the archive's end marker; the gzip trailer after it must still be
// checked, and a package that fails it must leave nothing behind.
TEST(ExtractFixtures, AFailingGzipTrailerIsACorruptPackage) {
  const auto good = makeTarGz({{"Foo.app/Contents/Info.plist", E::File, 0644, "<plist/>"},
                               {"Foo.app/Contents/MacOS/foo", E::File, 0755, std::string(70000, 'f')}});
  struct Case {
    std::size_t fromEnd;  // the trailer: CRC-32 then the length, 4 bytes each
    const char* text;
  };
  // The trailer fills the last 8 bytes. Counting 8 back hits the first byte of the CRC, and 2 back
  // hits the third byte of the length, where flipping the lowest bit changes the stated size by
  // 65,536. The compressed data stays intact in both cases, so every entry can be read before the
  // fault shows.
  for (const Case& c : {Case{8, "The package is corrupt: its gzip data fails the CRC-32 check"},
                        Case{2, "The package is corrupt: its gzip data fails the length check"}}) {
    SCOPED_TRACE(c.text);
    Sandbox sandbox;
    // Each case damages its own copy, so exactly one field is wrong at a time.
    auto bytes = good;
    bytes[bytes.size() - c.fromEnd] ^= 0x01;
    auto result = pelmo::archive::extractBundle(bytes, sandbox.unpackDir(), kNoLimits);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.text);
    EXPECT_TRUE(sandbox.unpackedPaths().empty());
    EXPECT_EQ(sandbox.strayPaths(), std::vector<std::string>{});
  }
}

// A gzip stream may be made of several members, as `cat a.gz b.gz` writes it.
TEST(ExtractFixtures, ReadsEveryMemberOfTheGzipStream) {
  // Despite its name the shared file is an uncompressed tar, which is what lets the test cut it up
  // and compress the pieces itself. The string holds binary data, zero bytes included.
  const std::string tar = pelmo::test::readFileText(pelmo::testing::testDataPath("archives/not-gzip-plain-tar.tar.gz"));
  // The cut is deliberately uneven: 3000 bytes are five 512-byte tar blocks and 440 bytes of a
  // sixth, so the reader has to join the two members in the middle of a block.
  auto bytes = pelmo::test::gzipBytes(tar.substr(0, 3000));
  const auto rest = pelmo::test::gzipBytes(tar.substr(3000));
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  Sandbox sandbox;
  auto result = pelmo::archive::extractBundle(bytes, sandbox.unpackDir(), kNoLimits);
  ASSERT_TRUE(result.ok()) << result.error();
  // A reader that stopped after the first member would see only the first 3000 bytes of the tar
  // and couldn't produce the full listing.
  EXPECT_EQ(sandbox.unpackedPaths().size(), 14u);
}

TEST(ExtractFixtures, LimitsAreCountedWhileTheStreamIsRead) {
  // As a tar this takes three 512-byte headers plus data padded to 3072, 3072 and 512 bytes. That
  // is 8192 bytes even before the end marker, just over the 8000 used below, though the contents
  // add up to only 6001.
  const std::vector<FixtureEntry> small = {{"Foo.app/a", E::File, 0644, std::string(3000, 'a')},
                                           {"Foo.app/b", E::File, 0644, std::string(3000, 'b')},
                                           {"Foo.app/c", E::File, 0644, "c"}};
  // The first 32 KiB inflated hold the header that announces 100,000 bytes: refused before
  // its data is written.
  const std::vector<FixtureEntry> large = {{"Foo.app/a", E::File, 0644, std::string(100000, 'a')}};
  struct Case {
    // A reference is enough, as both lists above outlive the table.
    const std::vector<FixtureEntry>& entries;
    pelmo::archive::ExtractLimits limits;
    std::string text;
  };
  // The limits are the number of bytes, then the number of entries. Each row sets one of them low
  // and leaves the other ample, so that only the intended message can appear.
  const Case cases[] = {
      {small, {1u << 20, 2}, "The package holds more than 2 entries, the limit"},
      {large, {40000, 100}, "Refusing archive entry `Foo.app/a`: the entries up to it add up to more than 40000 bytes, the limit"},
      // 6,001 bytes of entries, but headers and padding make the tar stream longer.
      {small, {8000, 100}, "The package unpacks to more than 8000 bytes, the limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Sandbox sandbox;
    auto result = pelmo::archive::extractBundle(makeTarGz(c.entries), sandbox.unpackDir(), c.limits);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.text);
    EXPECT_TRUE(sandbox.unpackedPaths().empty()) << "a failed extraction leaves the unpack directory empty";
  }
  Sandbox sandbox;
  // Three entries against a limit of three: reaching the limit is allowed, and only going past it
  // fails.
  auto fits = pelmo::archive::extractBundle(makeTarGz(small), sandbox.unpackDir(), {1u << 20, 3});
  EXPECT_TRUE(fits.ok()) << fits.error();
}

}  // namespace
