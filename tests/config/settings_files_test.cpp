// The shop's settings as files: only root's own count (the rules ssh and sudo follow), the
// order they apply in, and a fault anywhere refusing them all. The files are real, made with
// the owners and modes of each case.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <pelmo/config/managed_settings.h>
#include <pelmo/testing/root_files.h>
#include <pelmo/trusted/trusted_folder.h>

namespace pelmo::config {
namespace {

constexpr uid_t kNobody = 65534;

std::vector<std::string> texts(const std::vector<SettingsError>& errors) {
  std::vector<std::string> out;
  for (const auto& error : errors) out.push_back(error.text());
  return out;
}

class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!files.usable()) GTEST_SKIP() << files.whyNot();
  }
  std::string at(std::string_view relative) const { return (files / relative).string(); }
  ManagedSettings read() const { return readManagedSettings(files / "etc/pelmo"); }

  testing::RootFiles files{"settings-files"};
};

TEST_F(SettingsFiles, OnlyAFileOfRootsAloneIsRead) {
  files.write("etc/pelmo/good.json", "{}");
  files.write("elsewhere/settings.json", "{}");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"good", [] {}, ""},
      {"group-writable", [&] { files.chmod("etc/pelmo/s.json", 0664); }, "writable by its group (mode 0664)"},
      {"others-writable", [&] { files.chmod("etc/pelmo/s.json", 0606); }, "writable by others (mode 0606)"},
      {"owned by nobody", [&] { files.chown("etc/pelmo/s.json", kNobody); }, "owned by user 65534, not root"},
      {"a link", [&] { files.symlink("etc/pelmo/s.json", files / "elsewhere/settings.json"); },
       "a symbolic link, not a regular file"},
      {"a folder", [&] { files.remove("etc/pelmo/s.json"); std::filesystem::create_directory(files / "etc/pelmo/s.json"); },
       "a folder, not a regular file"},
      // Opened without blocking: a pipe with no writer cannot stall start-up.
      {"a pipe", [&] { files.remove("etc/pelmo/s.json"); ::mkfifo(at("etc/pelmo/s.json").c_str(), 0644); },
       "not a regular file"},
      {"too large", [&] { files.write("etc/pelmo/s.json", std::string(kMaxSettingsFileBytes + 1, ' ')); },
       "larger than 1048576 bytes"},
      {"its folder group-writable", [&] { files.chmod("etc/pelmo", 0775); },
       "the folder " + at("etc/pelmo") + " is writable by its group (mode 0775)"},
      {"a folder above it owned by nobody", [&] { files.chown("etc", kNobody); },
       "the folder " + at("etc") + " is owned by user 65534, not root"},
  };
  for (const auto& c : cases) {
    files.remove("etc/pelmo/s.json");
    files.write("etc/pelmo/s.json", "{}");
    files.chmod("etc/pelmo", 0755);
    files.chown("etc", 0);
    c.make();
    auto folder = trusted::TrustedFolder::open(files / "etc/pelmo");
    std::string error;
    if (!folder) {
      error = folder.error();
    } else if (auto text = (*folder)->read("s.json", kMaxSettingsFileBytes); !text) {
      error = text.error();
    } else {
      EXPECT_EQ(**text, "{}") << c.name;
    }
    EXPECT_EQ(error, c.error) << c.name;
  }
  files.chmod("etc/pelmo", 0755);
  files.chown("etc", 0);
}

TEST_F(SettingsFiles, AFolderAboveInTheTrustedPartMustBeRootsAloneButNotAboveIt) {
  files.write("root/etc/pelmo/settings.json", R"({"till": {"enabled": true}})");
  files.chmod("", 0777);
  // A root prefix: what is above it is its caller's to trust.
  const ManagedSettings within = readManagedSettings(files / "root/etc/pelmo", files / "root");
  EXPECT_TRUE(within.errors.empty()) << texts(within.errors).front();
  EXPECT_TRUE(within.values.till.enabled);
  const ManagedSettings whole = readManagedSettings(files / "root/etc/pelmo");
  EXPECT_EQ(texts(whole.errors), std::vector<std::string>{at("root/etc/pelmo") + ": refused: the folder " +
                                                          files.path().string() + " is writable by its group (mode 0777)"});
  files.chmod("", 0755);
}

TEST_F(SettingsFiles, TheFolderThenItsDropInsApplyInNameOrderMemberByMember) {
  files.write("etc/pelmo/settings.json",
              R"({"printing": {"silent": true, "receipt_printer": "caja", "paper_width_mm": 58}, "till": {"enabled": true}})");
  files.write("etc/pelmo/settings.d/20-cocina.json", R"({"printing": {"page_printer": "cocina", "receipt_printer": "caja-2"}})");
  files.write("etc/pelmo/settings.d/10-caja.json", R"({"printing": {"receipt_printer": "caja-1"}, "till": {"enabled": false}})");
  // Not read: temporary files of editors and tools, and files of other kinds.
  files.write("etc/pelmo/settings.d/.30-tmp.json", "not JSON");
  files.write("etc/pelmo/settings.d/40-notes.txt", "not JSON");
  files.write("etc/pelmo/settings.d/10-caja.json~", "not JSON");

  const ManagedSettings read = this->read();
  ASSERT_TRUE(read.errors.empty()) << texts(read.errors).front();
  EXPECT_EQ(read.files, (std::vector<std::string>{at("etc/pelmo/settings.json"), at("etc/pelmo/settings.d/10-caja.json"),
                                                  at("etc/pelmo/settings.d/20-cocina.json")}));
  EXPECT_EQ(read.values.printing, (PrintingSettings{true, "caja-2", "cocina", 58}));
  EXPECT_FALSE(read.values.till.enabled);
  const auto& members = settingMembers();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string path = members[i].path();
    std::string expected;
    if (path == "printing.silent" || path == "printing.paper_width_mm") expected = at("etc/pelmo/settings.json");
    if (path == "till.enabled") expected = at("etc/pelmo/settings.d/10-caja.json");
    if (path == "printing.receipt_printer" || path == "printing.page_printer") {
      expected = at("etc/pelmo/settings.d/20-cocina.json");
    }
    EXPECT_EQ(read.sources[i], expected) << path;
  }
}

TEST_F(SettingsFiles, AFaultAnywhereLeavesTheBuildsValuesAndNamesEveryFault) {
  files.write("etc/pelmo/settings.json", R"({"till": {"enabled": true}, "printing": {"paper_width_mm": 58}})");
  files.write("etc/pelmo/settings.d/10-caja.json", R"({"printing": {"receipt_printer": "caja"}})");
  files.write("etc/pelmo/settings.d/20-typo.json", "{\"printing\": {\"reciept_printer\": \"caja\"}}");
  files.chmod("etc/pelmo/settings.d/10-caja.json", 0664);

  const ManagedSettings read = this->read();
  EXPECT_TRUE(read.refused());
  EXPECT_EQ(read.values, builtInDeploymentSettings());
  EXPECT_EQ(read.sources, std::vector<std::string>(settingMembers().size()));
  EXPECT_EQ(texts(read.errors),
            (std::vector<std::string>{
                at("etc/pelmo/settings.d/10-caja.json") + ": refused: writable by its group (mode 0664)",
                at("etc/pelmo/settings.d/20-typo.json") +
                    ":1:15: printing.reciept_printer: unknown member (the members of \"printing\" are silent, "
                    "receipt_printer, page_printer and paper_width_mm)"}));
}

TEST_F(SettingsFiles, AMissingFolderOrFileIsNoFaultButAForeignDropInFolderIs) {
  const ManagedSettings none = read();
  EXPECT_FALSE(none.refused());
  EXPECT_TRUE(none.files.empty());
  EXPECT_EQ(none.values, builtInDeploymentSettings());

  files.write("etc/pelmo/settings.d/10-caja.json", R"({"till": {"enabled": true}})");
  EXPECT_TRUE(read().values.till.enabled) << "settings.d without settings.json";

  files.remove("etc/pelmo/settings.d");
  files.symlink("etc/pelmo/settings.d", files / "elsewhere");
  EXPECT_EQ(texts(read().errors), std::vector<std::string>{at("etc/pelmo/settings.d") + ": refused: the folder " +
                                                           at("etc/pelmo/settings.d") + " is a symbolic link"});
}

// A file is checked as it will be once moved into the settings folder: moved, it keeps its
// owner and mode but not the folder it was checked in (configuration management's staging
// folders are often a login user's).
TEST_F(SettingsFiles, CheckingOneFileChecksItAsItWillBeInTheSettingsFolder) {
  files.write("check/good.json", R"({"printing": {"paper_width_mm": 80}})");
  files.write("check/bad.json", R"({"printing": {"paper_width_mm": 81}})");
  files.chown("check", kNobody);
  files.chmod("check", 0777);
  EXPECT_TRUE(checkSettingsFile(files / "check/good.json").empty());
  EXPECT_EQ(texts(checkSettingsFile(files / "check/bad.json")),
            std::vector<std::string>{at("check/bad.json") + ":1:33: printing.paper_width_mm: must be 80 or 58, not 81"});
  EXPECT_EQ(texts(checkSettingsFile(files / "check/missing.json")),
            std::vector<std::string>{at("check/missing.json") + ": no such file"});
  files.chown("check/good.json", kNobody);
  EXPECT_EQ(texts(checkSettingsFile(files / "check/good.json")),
            std::vector<std::string>{at("check/good.json") + ": refused: owned by user 65534, not root"});
  files.symlink("check/linked.json", files / "check/bad.json");
  EXPECT_EQ(texts(checkSettingsFile(files / "check/linked.json")),
            std::vector<std::string>{at("check/linked.json") + ": refused: a symbolic link, not a regular file"});
  files.chown("check", 0);
  files.chmod("check", 0755);
}

}  // namespace
}  // namespace pelmo::config
