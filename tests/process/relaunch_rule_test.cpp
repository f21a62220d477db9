/*
 * Checks which program a restart should start and, separately, the reader that takes a string from
 * a property list. With the macOS target, relaunchProgram() goes by the Info.plist in the Contents
 * directory and takes CFBundleExecutable as a file name inside Contents/MacOS. When the layout,
 * the list or the name does not fit, the running executable's own path comes back. The fixture
 * builds a bundle in a temporary directory, and small helpers produce the XML and binary lists to
 * put in it.
 */
#include <pelmo/process_service/plist_reader.h>
#include <pelmo/process_service/relaunch_rule.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "test_files.h"

namespace pelmo::process_service {
namespace {

using pelmo::testing::TempDir;

// The members go in without escaping, so callers pass finished XML.
std::string xmlPropertyList(const std::string& members) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         members + "</dict>\n</plist>\n";
}

// The identifier comes first, so a reader that simply took the first string would return the wrong
// one.
std::string executableEntry(const std::string& name) {
  return "  <key>CFBundleIdentifier</key><string>app.pelmo.desktop</string>\n"
         "  <key>CFBundleExecutable</key><string>" +
         name + "</string>\n";
}

// The dictionary takes over the string node, so freeing the root frees both. The output buffer is
// separate and is freed once its bytes are copied; the copy needs the length because a binary list
// can contain zero bytes.
std::string binaryPropertyList(const std::string& executable) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleExecutable", plist_new_string(executable.c_str()));
  char* data = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  std::string bytes(data, length);
  free(data);
  plist_free(root);
  return bytes;
}

struct RuleCase {
  const char* name;
  std::string infoPlist;  // empty: no Info.plist
  const char* expectedFile;  // in Contents/MacOS; nullptr: the running executable itself
};

class RelaunchRuleTest : public ::testing::TestWithParam<RuleCase> {
 protected:
  void SetUp() override {
    macosDir = dir.path() / "Pelmo.app" / "Contents" / "MacOS";
    std::filesystem::create_directories(macosDir);
    executable = (macosDir / "pelmo-desktop").string();
    // The contents do not matter, as the tests choose a program but do not run it.
    pelmo::testing::writeFile(executable, "old");
  }
  TempDir dir;
  std::filesystem::path macosDir;
  std::string executable;
};

// The file named in the list is not created: pelmo-desktop-2 is expected although the directory
// holds just pelmo-desktop. The choice follows the name, not what is on disk.
TEST_P(RelaunchRuleTest, ChoosesTheProgramFromTheBundle) {
  const RuleCase& rule = GetParam();
  // An empty text leaves the file out altogether instead of writing an empty one.
  if (!rule.infoPlist.empty()) pelmo::testing::writeFile(macosDir.parent_path() / "Info.plist", rule.infoPlist);
  const std::string expected = rule.expectedFile ? (macosDir / rule.expectedFile).string() : executable;
  EXPECT_EQ(relaunchProgram(executable, config::kMacosTarget), expected);
  // The Linux build has no bundles: always the same executable.
  EXPECT_EQ(relaunchProgram(executable, config::kLinuxTarget), executable);
}

// The first field becomes part of the test's name, so it has to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Bundles, RelaunchRuleTest,
    ::testing::Values(
        RuleCase{"RenamedExecutable", xmlPropertyList(executableEntry("pelmo-desktop-2")), "pelmo-desktop-2"},
        RuleCase{"SameName", xmlPropertyList(executableEntry("pelmo-desktop")), "pelmo-desktop"},
        RuleCase{"BinaryPropertyList", binaryPropertyList("Pelmo Next"), "Pelmo Next"},
        RuleCase{"NoInfoPlist", "", nullptr},
        RuleCase{"KeyMissing", xmlPropertyList("  <key>CFBundleName</key><string>Pelmo</string>\n"), nullptr},
        RuleCase{"KeyNotAString", xmlPropertyList("  <key>CFBundleExecutable</key><integer>7</integer>\n"), nullptr},
        RuleCase{"KeyIsADictionary", xmlPropertyList("  <key>CFBundleExecutable</key><dict/>\n"), nullptr},
        RuleCase{"NotAPropertyList", "this is not a property list", nullptr},
        RuleCase{"TopLevelArray",
                 "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>", nullptr},
        // A name must stay inside Contents/MacOS.
        RuleCase{"NameWithSlash", xmlPropertyList(executableEntry("../../../bin/sh")), nullptr},
        RuleCase{"NameDotDot", xmlPropertyList(executableEntry("..")), nullptr},
        RuleCase{"EmptyName", xmlPropertyList(executableEntry("")), nullptr}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// The layouts miss Contents/MacOS by a missing or different directory or by letter case. A valid
// Info.plist naming another program lies one level above each executable's directory, so the
// fallback comes from the layout and not from a missing list.
TEST(RelaunchRule, AnExecutableOutsideContentsMacOSStartsItself) {
  TempDir dir;
  const std::string info = xmlPropertyList(executableEntry("other"));
  for (const char* layout : {"Pelmo.app/MacOS", "Pelmo.app/Other/MacOS", "Pelmo.app/Contents/macos",
                             "Pelmo.app/contents/MacOS", "bin"}) {
    auto executableDir = dir.path() / layout;
    std::filesystem::create_directories(executableDir);
    pelmo::testing::writeFile(executableDir.parent_path() / "Info.plist", info);
    const std::string executable = (executableDir / "pelmo-desktop").string();
    EXPECT_EQ(relaunchProgram(executable, config::kMacosTarget), executable) << layout;
  }
  // A bare name has no directory and the next path has just the root, so neither has a Contents
  // above it.
  EXPECT_EQ(relaunchProgram("pelmo-desktop", config::kMacosTarget), "pelmo-desktop");
  EXPECT_EQ(relaunchProgram("/pelmo-desktop", config::kMacosTarget), "/pelmo-desktop");
}

TEST(PropertyListReader, ReadsOnlyStringsOfTheTopLevelDictionary) {
  EXPECT_EQ(stringFromPropertyList(xmlPropertyList(executableEntry("ñandú")), "CFBundleExecutable"), "ñandú");
  EXPECT_EQ(stringFromPropertyList(xmlPropertyList(executableEntry("x")), "CFBundleIdentifier"), "app.pelmo.desktop");
  EXPECT_EQ(stringFromPropertyList(xmlPropertyList(executableEntry("x")), "Missing"), std::nullopt);
  EXPECT_EQ(stringFromPropertyList("", "CFBundleExecutable"), std::nullopt);
  // This is the opening mark of a binary list with nothing behind it, so a list that is cut short
  // gives no value, just like an empty one.
  EXPECT_EQ(stringFromPropertyList("bplist00", "CFBundleExecutable"), std::nullopt);
}

}  // namespace
}  // namespace pelmo::process_service
