// Staged rollouts: which machines take a release automatically, and the helper's record that
// the program reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <pelmo/update/helper_record.h>
#include <pelmo/update/rollout.h>

namespace pelmo::update {
namespace {

TEST(StagedRollout, ATableOfMachinesAndShares) {
  const std::string ids[] = {"4c4c4544003a3010804bb2c04f4d3132", "0123456789abcdef0123456789abcdef",
                             "ffffffffffffffffffffffffffffffff", "a", "till-7"};
  for (const auto& id : ids) {
    const double place = rolloutPlace(id, "1.1.0");
    EXPECT_GE(place, 0.0);
    EXPECT_LT(place, 100.0);
    EXPECT_EQ(place, rolloutPlace(id, "1.1.0")) << "the same machine keeps its place for a release";
    struct Case {
      std::optional<double> share;
      bool takes;
    };
    for (const Case c : {Case{std::nullopt, true}, Case{100.0, true}, Case{0.0, false}, Case{place, false},
                         Case{place + 0.01, true}}) {
      EXPECT_EQ(takesRelease(c.share, id, "1.1.0"), c.takes) << id << " share " << c.share.value_or(-1);
    }
  }
  // Without an id a machine takes a staged release only when it is out for all.
  EXPECT_FALSE(takesRelease(99.9, "", "1.1.0"));
  EXPECT_TRUE(takesRelease(100.0, "", "1.1.0"));
  EXPECT_TRUE(takesRelease(std::nullopt, "", "1.1.0"));
}

TEST(StagedRollout, SharesSpreadOverManyMachinesAndDifferPerRelease) {
  int first = 0;
  int both = 0;
  const int machines = 4000;
  for (int i = 0; i < machines; ++i) {
    const std::string id = "machine-" + std::to_string(i);
    const bool takes = takesRelease(25.0, id, "1.1.0");
    first += takes;
    both += takes && takesRelease(25.0, id, "1.2.0");
    // A larger share keeps the machines of a smaller one.
    if (takes) EXPECT_TRUE(takesRelease(50.0, id, "1.1.0"));
  }
  EXPECT_NEAR(first, machines / 4, machines / 20);
  EXPECT_NEAR(both, machines / 16, machines / 40) << "another release has other machines first";
}

TEST(StagedRollout, TheMachineIdIsTheFilesFirstLine) {
  const auto file = std::filesystem::temp_directory_path() / ("pelmo-machine-id-" + std::to_string(::getpid()));
  std::ofstream(file) << "4c4c4544003a3010804bb2c04f4d3132 \nignored\n";
  EXPECT_EQ(readMachineId(file), "4c4c4544003a3010804bb2c04f4d3132");
  std::filesystem::remove(file);
  EXPECT_EQ(readMachineId(file), "");
}

TEST(HelperRecordText, ReadsWhatItWritesAndRefusesWrongFields) {
  HelperRecord record;
  record.installed = "1.1.0";
  record.previous = "1.0.0";
  record.probation = true;
  record.starts = 1;
  record.deadline = 1767225600;
  record.skipped = "0.9.0";
  auto read = parseHelperRecord(helperRecordText(record));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->installed, "1.1.0");
  EXPECT_EQ(read->previous, "1.0.0");
  EXPECT_TRUE(read->probation);
  EXPECT_EQ(read->starts, 1);
  EXPECT_EQ(read->deadline, 1767225600);
  EXPECT_EQ(read->skipped, "0.9.0");
  EXPECT_TRUE(parseHelperRecord("{}"));
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[]", "the helper's record is not a JSON object"},
      {"{", "the helper's record is not a JSON object"},
      {R"({"installed": 1})", "the helper's record: `installed` is not a string"},
      {R"({"probation": "yes"})", "the helper's record: `probation` is not a boolean"},
      {R"({"starts": -1})", "the helper's record: `starts` is not a whole number from 0 to 1000"},
      {R"({"deadline": 1.5})", "the helper's record: `deadline` is not a whole number from 0 to 1099511627776"},
  };
  for (const auto& c : cases) {
    auto refused = parseHelperRecord(c.text);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error(), c.error);
  }
  EXPECT_FALSE(parseHelperRecord(std::string(kMaxHelperRecordBytes + 1, ' ')));
}

}  // namespace
}  // namespace pelmo::update
