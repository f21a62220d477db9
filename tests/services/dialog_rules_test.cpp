// The dialog service's rules: button sets, message kinds, file-dialog options, the starting
// place and the saved name's extension.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <pelmo/dialog/automated_dialog.h>
#include <pelmo/dialog/file_dialog.h>
#include <pelmo/dialog/message_box.h>

#include "test_files.h"

namespace pelmo::dialog {
namespace {

using host::Json;
namespace fs = std::filesystem;

// Labels are what the box shows and answers are what the caller gets back, paired by index. For
// the built-in sets they can differ, as the label "OK" answers "Ok"; for the custom sets the label
// itself is the answer.
TEST(ButtonSet, TheSevenFormsAndWhatEachButtonAnswers) {
  struct Case {
    const char* json;  // nullptr: absent
    std::vector<std::string> labels;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {nullptr, {"OK"}, {"Ok"}},
      {"null", {"OK"}, {"Ok"}},
      {R"("Ok")", {"OK"}, {"Ok"}},
      {R"("OkCancel")", {"OK", "Cancel"}, {"Ok", "Cancel"}},
      {R"("YesNo")", {"Yes", "No"}, {"Yes", "No"}},
      {R"("YesNoCancel")", {"Yes", "No", "Cancel"}, {"Yes", "No", "Cancel"}},
      {R"({"OkCustom": "Listo"})", {"Listo"}, {"Listo"}},
      {R"({"OkCancelCustom": ["Cobrar", "Ok"]})", {"Cobrar", "Ok"}, {"Cobrar", "Ok"}},
      {R"({"YesNoCancelCustom": ["Sí", "_No", "Volver"]})", {"Sí", "_No", "Volver"}, {"Sí", "_No", "Volver"}},
      {R"({"YesNo": null})", {"Yes", "No"}, {"Yes", "No"}},
  };
  for (const auto& c : cases) {
    // An absent member is passed as a null pointer and an explicit JSON null as a pointer to a
    // null value. The two take different ways into the decoder but both must give the single OK
    // button.
    Json value = c.json ? Json::parse(c.json) : Json();
    auto set = decodeButtonSet(c.json ? &value : nullptr);
    ASSERT_TRUE(set.ok()) << (c.json ? c.json : "absent") << ": " << set.error();
    EXPECT_EQ(set->labels, c.labels);
    EXPECT_EQ(set->answers, c.answers);
    for (std::size_t i = 0; i < c.answers.size(); ++i) EXPECT_EQ(answerFor(*set, static_cast<int>(i)), c.answers[i]);
    // An index outside the set, on either side, answers "Cancel" even when the set has no such
    // button. For the OK set, index 0 answers "Ok" while -1 and 1 answer "Cancel".
    EXPECT_EQ(answerFor(*set, -1), "Cancel");
    EXPECT_EQ(answerFor(*set, static_cast<int>(c.answers.size())), "Cancel");
  }
}

TEST(ButtonSet, DecodingTextsNameTheVariant) {
  const std::string seven = "expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`, `OkCustom`, `OkCancelCustom`, `YesNoCancelCustom`";
  struct Case {
    const char* json;
    std::string error;
  };
  // Variant names are case-sensitive, so "ok" is unknown. The custom variants need a value, so the
  // bare string "OkCustom" fails, while the plain ones accept no value but null, so {"Ok": 1}
  // fails. An object must have exactly one key, even if both of its keys are known variants.
  const Case cases[] = {
      {R"("ok")", "unknown variant `ok`, " + seven},
      {R"("YesNoMaybe")", "unknown variant `YesNoMaybe`, " + seven},
      {R"({"Custom": "x"})", "unknown variant `Custom`, " + seven},
      {R"({"OkCancelCustom": ["a"]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"YesNoCancelCustom": ["a", "b"]})", "invalid length 2, expected a tuple of size 3"},
      {R"({"OkCancelCustom": "a"})", R"(invalid type: string "a", expected a tuple of size 2)"},
      {R"({"OkCustom": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"OkCancelCustom": ["a", 2]})", "invalid type: integer `2`, expected a string"},
      {R"({"OkCustom": "a", "YesNo": null})", "invalid type: map, expected map with a single key"},
      {R"("OkCustom")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Ok": 1})", "invalid type: integer `1`, expected unit variant"},
      {"7", "invalid type: integer `7`, expected enum ButtonSet"},
  };
  for (const auto& c : cases) {
    Json value = Json::parse(c.json);
    auto set = decodeButtonSet(&value);
    ASSERT_FALSE(set.ok()) << c.json;
    EXPECT_EQ(set.error(), c.error) << c.json;
  }
}

// An unknown, empty or absent kind is not an error but falls back to Info, unlike an unknown
// button set, which is refused.
TEST(MessageKind, ErrorAndWarningInAnyCaseElseInformational) {
  EXPECT_EQ(messageKind(std::nullopt), MessageKind::Info);
  EXPECT_EQ(messageKind("ERROR"), MessageKind::Error);
  EXPECT_EQ(messageKind("Warning"), MessageKind::Warning);
  EXPECT_EQ(messageKind("critical"), MessageKind::Info);
  EXPECT_EQ(messageKind(""), MessageKind::Info);
}

// Decodes one object with its members filled in, then an empty one, then one wrong member at a
// time. The unknown member "other" is ignored, and extensions keep their letter case, so "JPG"
// stays "JPG".
TEST(FileDialogOptions, MembersTheirTypesAndTheInertOnes) {
  auto open = decodeFileDialogOptions(Json::parse(R"({
      "title": "Elegir", "filters": [{"name": "Imágenes", "extensions": ["png", "JPG"]}], "multiple": true,
      "directory": false, "defaultPath": "/tmp", "recursive": true, "canCreateDirectories": false,
      "pickerMode": "image", "fileAccessMode": "scoped", "other": 1})"),
                                      FileDialogKind::Open);
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_EQ(open->title, "Elegir");
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"png", "JPG"}));
  EXPECT_TRUE(open->multiple);
  // Compared with false rather than negated, because the member is an optional: negating it would
  // only tell whether it was set.
  EXPECT_EQ(open->canCreateDirectories, false);
  EXPECT_EQ(open->pickerMode, "image");

  auto empty = decodeFileDialogOptions(Json::object(), FileDialogKind::Open);
  ASSERT_TRUE(empty.ok());
  // Left out, canCreateDirectories stays unset, so it can be told from an explicit false; multiple
  // simply defaults to false.
  EXPECT_FALSE(empty->canCreateDirectories.has_value());
  EXPECT_FALSE(empty->multiple);

  struct Case {
    const char* json;
    FileDialogKind kind;
    const char* error;
  };
  // A null is not taken as an absent member: "directory": null is a type error. The filter rows
  // use Save and Open alike, since both kinds read filters, and in the last row the expected
  // struct is named after the kind.
  const Case cases[] = {
      {R"({"multiple": "yes"})", FileDialogKind::Open, R"(invalid type: string "yes", expected a boolean)"},
      {R"({"directory": null})", FileDialogKind::Open, "invalid type: null, expected a boolean"},
      {R"({"filters": {}})", FileDialogKind::Open, "invalid type: map, expected a sequence"},
      {R"({"filters": [{"extensions": []}]})", FileDialogKind::Save, "missing field `name`"},
      {R"({"filters": [{"name": "x"}]})", FileDialogKind::Save, "missing field `extensions`"},
      {R"({"filters": [{"name": "x", "extensions": [1]}]})", FileDialogKind::Save,
       "invalid type: integer `1`, expected a string"},
      {R"({"defaultPath": 5})", FileDialogKind::Save, "invalid type: integer `5`, expected a string"},
      {R"({"pickerMode": "audio"})", FileDialogKind::Open,
       "unknown variant `audio`, expected one of `document`, `media`, `image`, `video`"},
      {R"({"fileAccessMode": "move"})", FileDialogKind::Open, "unknown variant `move`, expected one of `copy`, `scoped`"},
      {R"("x")", FileDialogKind::Save, R"(invalid type: string "x", expected struct SaveDialogOptions)"},
  };
  for (const auto& c : cases) {
    auto options = decodeFileDialogOptions(Json::parse(c.json), c.kind);
    ASSERT_FALSE(options.ok()) << c.json;
    EXPECT_EQ(options.error(), c.error) << c.json;
  }
  // "save" does not read the members only "open" has.
  EXPECT_TRUE(decodeFileDialogOptions(Json::parse(R"({"multiple": "x"})"), FileDialogKind::Save).ok());
}

// Splits a default path into the folder to show and the name to pre-fill, looking at the disk to
// tell a folder from a file. Only ventas and ventas/caja.csv exist here, so nuevo.csv stands for a
// name not yet saved.
TEST(StartingPlace, FromDefaultPath) {
  pelmo::testing::TempDir root;
  fs::create_directories(root.path() / "ventas");
  pelmo::testing::writeFile(root.path() / "ventas" / "caja.csv", "x");
  const fs::path base = root.path();
  struct Case {
    std::string defaultPath;
    fs::path folder;
    std::string name;
    bool existingFile;
  };
  // An existing folder gives no name, with or without a trailing slash. Otherwise the last part
  // becomes the name, and existingFile tells caja.csv, which is there, from nuevo.csv, which is
  // not. The root has no last part to split off, so it stays whole.
  const Case cases[] = {
      {(base / "ventas").string(), base / "ventas", "", false},
      {(base / "ventas").string() + "/", base / "ventas", "", false},
      {(base / "ventas/./caja.csv").string(), base / "ventas", "caja.csv", true},
      {(base / "ventas//nuevo.csv").string(), base / "ventas", "nuevo.csv", false},
      {"ventas/nuevo.csv", base / "ventas", "nuevo.csv", false},  // relative to the working directory
      {"ventas", base / "ventas", "", false},
      {"/", "/", "", false},
  };
  for (const auto& c : cases) {
    auto place = startingPlace(c.defaultPath, base);
    // Path equality compares element by element, and a trailing slash or a "." counts as an
    // element. The folder must therefore come back cleaned: "ventas/" would not equal "ventas".
    EXPECT_EQ(place.folder, c.folder) << c.defaultPath;
    EXPECT_EQ(place.name, c.name) << c.defaultPath;
    EXPECT_EQ(place.existingFile, c.existingFile) << c.defaultPath;
  }
}

// With the filter csv, txt the bare name caja becomes caja.csv, from the first entry. A name that
// already ends in .txt or .CSV is left alone, letter case included.
TEST(SavedName, GetsTheChosenFiltersFirstExtensionWhenItHasNone) {
  FileFilter csv{"Planillas", {"csv", "txt"}};
  EXPECT_EQ(withFilterExtension("/tmp/caja", &csv), "/tmp/caja.csv");
  EXPECT_EQ(withFilterExtension("/tmp/caja.txt", &csv), "/tmp/caja.txt");
  EXPECT_EQ(withFilterExtension("/tmp/caja.CSV", &csv), "/tmp/caja.CSV");
  EXPECT_EQ(withFilterExtension("/tmp/caja", nullptr), "/tmp/caja");
  // A filter without extensions has no first entry to add, so the name stays as it was, just as
  // with no filter.
  FileFilter none{"Todo", {}};
  EXPECT_EQ(withFilterExtension("/tmp/caja", &none), "/tmp/caja");
}

TEST(ShownMessage, CutAfterAWholeCharacterAndWrappableInLongRuns) {
  const std::string zwsp = "\xE2\x80\x8B";
  const std::string ellipsis = "\xE2\x80\xA6";
  EXPECT_EQ(shownMessage("Venta guardada"), "Venta guardada");
  EXPECT_EQ(shownMessage(""), "");
  // Blanks end a run; a run of exactly the limit stays whole.
  const std::string limit(kMaxUnbrokenRun, 'x');
  EXPECT_EQ(shownMessage(limit + " " + limit), limit + " " + limit);
  EXPECT_EQ(shownMessage(limit + "y"), limit + zwsp + "y");
  // Characters, not bytes, are counted; a break never splits one.
  std::string enes;
  for (std::size_t i = 0; i < kMaxUnbrokenRun + 1; ++i) enes += "ñ";
  EXPECT_EQ(shownMessage(enes), enes.substr(0, 2 * kMaxUnbrokenRun) + zwsp + "ñ");

  // Past the limit the text ends after its last whole character within it, then "…".
  std::string words;
  while (words.size() < kMaxShownMessageBytes + 10) words += "ñandú ";
  const std::string shown = shownMessage(words);
  ASSERT_TRUE(shown.ends_with(ellipsis));
  const std::string kept = shown.substr(0, shown.size() - ellipsis.size());
  EXPECT_LE(kept.size(), kMaxShownMessageBytes);
  EXPECT_EQ(words.compare(0, kept.size(), kept), 0);
  EXPECT_NE(static_cast<unsigned char>(words[kept.size()]) & 0xC0, 0x80u) << "cut inside a character";
}

TEST(AutomatedDialog, WhatATestSeesOfEachBox) {
  MessageBox box{"Caja", "¿Anular?", MessageKind::Warning, *decodeButtonSet(nullptr)};
  box.buttons.labels = {"Sí", "No"};
  EXPECT_EQ(describeDialog(box), Json::parse(R"({"type": "message", "title": "Caja", "message": "¿Anular?",
                                                 "kind": "warning", "buttons": ["Sí", "No"]})"));
  FileDialogRequest save;
  save.kind = FileDialogKind::Save;
  save.title = "Guardar cierre";
  save.options.multiple = true;  // not read by "save"
  save.options.filters = {{"Planilla", {"csv"}}};
  save.start = {"/tmp/caja", "cierre.csv", false};
  EXPECT_EQ(describeDialog(save), Json::parse(R"({"type": "save", "title": "Guardar cierre", "multiple": false,
      "directory": false, "folder": "/tmp/caja", "name": "cierre.csv",
      "filters": [{"name": "Planilla", "extensions": ["csv"]}]})"));
}

TEST(AutomatedDialog, APathAnswerIsOneTheDialogWouldLetAPersonChoose) {
  pelmo::testing::TempDir root;
  fs::create_directories(root.path() / "ventas");
  pelmo::testing::writeFile(root.path() / "ventas" / "enero.csv", "x");
  const std::string base = root.path().string();
  auto request = [](FileDialogKind kind, bool multiple, bool directory) {
    FileDialogRequest r;
    r.kind = kind;
    r.options.multiple = multiple;
    r.options.directory = directory;
    return r;
  };
  struct Case {
    FileDialogRequest request;
    Json paths;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {request(FileDialogKind::Open, false, false), {base + "/ventas/enero.csv"}, ""},
      {request(FileDialogKind::Open, false, false), {base + "/ventas/marzo.csv"}, "\"" + base + "/ventas/marzo.csv\" does not exist"},
      {request(FileDialogKind::Open, false, false), {base + "/ventas"}, "\"" + base + "/ventas\" is a folder, and the dialog picks files"},
      {request(FileDialogKind::Open, false, true), {base + "/ventas"}, ""},
      {request(FileDialogKind::Open, true, true), {base + "/ventas/enero.csv"},
       "\"" + base + "/ventas/enero.csv\" is not a folder, and the dialog picks folders"},
      {request(FileDialogKind::Open, false, false), {base + "/ventas/enero.csv", base + "/ventas/enero.csv"},
       "the dialog takes one path, not 2"},
      {request(FileDialogKind::Open, true, false), {base + "/ventas/enero.csv", base + "/ventas/enero.csv"}, ""},
      {request(FileDialogKind::Open, true, false), Json::array(), "choose at least one path, or close the dialog"},
      {request(FileDialogKind::Open, false, false), {"ventas/enero.csv"}, "\"ventas/enero.csv\" is not an absolute path"},
      {request(FileDialogKind::Save, true, false), {base + "/ventas/nuevo.csv"}, ""},
      {request(FileDialogKind::Save, false, false), {base + "/ventas/enero.csv"}, ""},
      {request(FileDialogKind::Save, false, false), {base + "/otra/nuevo.csv"}, "the folder of \"" + base + "/otra/nuevo.csv\" does not exist"},
      {request(FileDialogKind::Save, false, false), {base + "/ventas"}, "\"" + base + "/ventas\" is a folder"},
      {request(FileDialogKind::Save, true, false), {base + "/a.csv", base + "/b.csv"}, "the dialog takes one path, not 2"},
  };
  for (const auto& c : cases) {
    auto chosen = automatedChoice(c.request, Json{{"paths", c.paths}});
    EXPECT_EQ(chosen ? "" : chosen.error(), c.error) << c.paths.dump();
    if (chosen) EXPECT_EQ(Json(*chosen), c.paths);
  }
  EXPECT_EQ(automatedChoice(request(FileDialogKind::Open, false, false), Json{{"button", "OK"}}).error(),
            "a file dialog is answered with paths");
}

}  // namespace
}  // namespace pelmo::dialog
