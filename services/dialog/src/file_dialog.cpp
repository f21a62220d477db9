/*
 * Holds the file dialog rules that need no desktop: decoding the page's options, working out where
 * the dialog starts, and completing a saved name. The decoder stops at the first invalid field and
 * returns its error. startingPlace looks at the file system but changes nothing, and
 * withFilterExtension works on the text of the path alone.
 */
#include <pelmo/dialog/file_dialog.h>

#include <system_error>

#include <pelmo/bridge/decode.h>

namespace pelmo::dialog {
namespace {

namespace decode = bridge::decode;
namespace fs = std::filesystem;

// No "filters" member gives an empty list. One bad entry fails them all, so the dialog never shows
// part of what the page asked for.
Result<std::vector<FileFilter>> readFilters(const host::Json& options) {
  std::vector<FileFilter> filters;
  const host::Json* value = decode::member(options, "filters");
  if (value == nullptr) return filters;
  if (!value->is_array()) return fail(decode::invalidType(*value, "a sequence"));
  for (const auto& item : *value) {
    if (auto object = decode::isObject(item, "struct DialogFilter"); !object) return fail(object.error());
    const host::Json* name = decode::member(item, "name");
    if (name == nullptr) return fail("missing field `name`");
    auto nameText = decode::string(*name);
    if (!nameText) return fail(nameText.error());
    if (decode::member(item, "extensions") == nullptr) return fail("missing field `extensions`");
    auto extensions = decode::optionalStrings(item, "extensions");
    if (!extensions) return fail(extensions.error());
    filters.push_back({std::move(*nameText), std::move(**extensions)});
  }
  return filters;
}

}  // namespace

// The kind selects the record name used in the type error and, further down, how many fields are
// read.
Result<FileDialogOptions> decodeFileDialogOptions(const host::Json& options, FileDialogKind kind) {
  const char* record = kind == FileDialogKind::Open ? "struct OpenDialogOptions" : "struct SaveDialogOptions";
  if (auto object = decode::isObject(options, record); !object) return fail(object.error());
  FileDialogOptions read;
  auto title = decode::nullableString(options, "title");
  if (!title) return fail(title.error());
  read.title = std::move(*title);
  auto filters = readFilters(options);
  if (!filters) return fail(filters.error());
  read.filters = std::move(*filters);
  auto defaultPath = decode::nullableString(options, "defaultPath");
  if (!defaultPath) return fail(defaultPath.error());
  read.defaultPath = std::move(*defaultPath);
  // An explicit null is treated like an absent field and leaves the optional empty, which stands
  // for the system's default.
  if (const host::Json* create = decode::member(options, "canCreateDirectories"); create && !create->is_null()) {
    auto value = decode::optionalBool(options, "canCreateDirectories");
    if (!value) return fail(value.error());
    read.canCreateDirectories = *value;
  }
  // The fields below belong to "open" alone. For "save" they keep their defaults and are not
  // checked, so a malformed "multiple" is no error there.
  if (kind == FileDialogKind::Save) return read;

  auto multiple = decode::flag(options, "multiple");
  if (!multiple) return fail(multiple.error());
  auto directory = decode::flag(options, "directory");
  if (!directory) return fail(directory.error());
  auto recursive = decode::flag(options, "recursive");
  if (!recursive) return fail(recursive.error());
  read.multiple = *multiple;
  read.directory = *directory;
  read.recursive = *recursive;
  auto pickerMode = decode::optionalVariant(options, "pickerMode", {"document", "media", "image", "video"}, true);
  if (!pickerMode) return fail(pickerMode.error());
  read.pickerMode = std::move(*pickerMode);
  auto accessMode = decode::optionalVariant(options, "fileAccessMode", {"copy", "scoped"}, true);
  if (!accessMode) return fail(accessMode.error());
  read.fileAccessMode = std::move(*accessMode);
  return read;
}

// For "docs/../a.txt" in "/home/u" the path becomes "/home/u/a.txt". If no such file exists, the
// folder is "/home/u", the name "a.txt" and existingFile false. An empty text leaves all defaults.
StartingPlace startingPlace(const std::string& defaultPath, const fs::path& workingDirectory) {
  StartingPlace place;
  if (defaultPath.empty()) return place;
  fs::path path(defaultPath);
  if (path.is_relative()) path = workingDirectory / path;
  path = path.lexically_normal();
  // A trailing separator leaves an empty final name: the path is a folder.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  std::error_code error;
  // Follows symbolic links, so a link to a folder starts inside that folder. A missing path or a
  // failed lookup does not throw and goes on to be split into folder and name.
  const fs::file_status status = fs::status(path, error);
  if (!error && fs::exists(status) && !fs::is_regular_file(status)) {
    place.folder = path;
    return place;
  }
  if (path.has_parent_path() && path.has_filename() && path.parent_path() != path) {
    place.folder = path.parent_path();
    place.name = path.filename().string();
    place.existingFile = !error && fs::is_regular_file(status);
    return place;
  }
  // A path without a parent or a final name cannot be split, so it is taken whole.
  place.folder = path;
  return place;
}

// With the extensions "png" and "jpg", "/d/plan" becomes "/d/plan.png", while "/d/plan.txt" stays
// as typed. A dot inside the name counts too: "v1.2" already has an extension. With no filter, or
// an empty first extension, nothing is appended.
std::string withFilterExtension(const std::string& path, const FileFilter* chosen) {
  if (chosen == nullptr || chosen->extensions.empty() || chosen->extensions.front().empty()) return path;
  const fs::path name = fs::path(path).filename();
  if (name.has_extension() || name.empty()) return path;
  return path + "." + chosen->extensions.front();
}

}  // namespace pelmo::dialog
