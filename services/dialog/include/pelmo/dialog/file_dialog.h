#pragma once
// The file dialogs of "plugin:dialog|open" and "plugin:dialog|save": their options
// (`FilePickOptions`, `FileSaveOptions`), the starting place and the saved name's extension.
// Pure rules, tested without a desktop.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <pelmo/host/types.h>
#include <pelmo/support/result.h>

namespace pelmo::dialog {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; matched in any letter case
};

enum class FileDialogKind { Open, Save };

struct FileDialogOptions {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> defaultPath;
  std::optional<bool> canCreateDirectories;  // absent: the system's default
  // Accepted and carried; they change nothing on the desktop.
  bool recursive = false;
  std::optional<std::string> pickerMode;      // "document", "media", "image", "video"
  std::optional<std::string> fileAccessMode;  // "copy", "scoped"
};

// The options object. "save" reads only title, filters, defaultPath and
// canCreateDirectories. Errors in the JSON reader's wording.
Result<FileDialogOptions> decodeFileDialogOptions(const host::Json& options, FileDialogKind kind);

struct StartingPlace {
  std::filesystem::path folder;  // empty: the dialog's own default
  std::string name;              // a file name to select ("open", "save") or pre-fill ("save")
  bool existingFile = false;     // `name` names an existing file
};

// defaultPath made absolute against `workingDirectory` and normalised by its components; an
// existing folder is the start; an existing file starts in its folder with it selected; any
// other path with a parent and a name starts in the parent with the name; a path without
// both is the starting folder.
StartingPlace startingPlace(const std::string& defaultPath, const std::filesystem::path& workingDirectory);

// `path` with "." and the filter's first extension appended when its file name has no
// extension of its own (GTK does not enforce a save filter).
std::string withFilterExtension(const std::string& path, const FileFilter* chosen);

}  // namespace pelmo::dialog
