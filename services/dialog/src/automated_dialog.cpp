#include <pelmo/dialog/automated_dialog.h>

#include <filesystem>
#include <system_error>

namespace pelmo::dialog {
namespace {

namespace fs = std::filesystem;

const char* kindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error: return "error";
    case MessageKind::Warning: return "warning";
    case MessageKind::Info: break;
  }
  return "info";
}

std::string quoted(const std::string& path) { return host::Json(path).dump(); }

}  // namespace

host::Json describeDialog(const MessageBox& box) {
  return {{"type", "message"},
          {"title", box.title},
          {"message", box.message},
          {"kind", kindName(box.kind)},
          {"buttons", box.buttons.labels}};
}

host::Json describeDialog(const FileDialogRequest& request) {
  const FileDialogOptions& options = request.options;
  host::Json filters = host::Json::array();
  for (const FileFilter& filter : options.filters) {
    filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  }
  const bool save = request.kind == FileDialogKind::Save;
  return {{"type", save ? "save" : "open"},
          {"title", request.title},
          {"multiple", !save && options.multiple},
          {"directory", !save && options.directory},
          {"folder", request.start.folder.string()},
          {"name", request.start.name},
          {"filters", filters}};
}

Result<std::vector<std::string>> automatedChoice(const FileDialogRequest& request, const host::Json& answer) {
  auto paths = answer.find("paths");
  if (paths == answer.end() || !paths->is_array()) return fail("a file dialog is answered with paths");
  std::vector<std::string> chosen;
  for (const auto& path : *paths) {
    if (!path.is_string()) return fail("a file dialog is answered with paths");
    chosen.push_back(path.get<std::string>());
  }
  if (chosen.empty()) return fail("choose at least one path, or close the dialog");
  const bool save = request.kind == FileDialogKind::Save;
  const bool many = !save && request.options.multiple;
  if (!many && chosen.size() > 1) return fail("the dialog takes one path, not " + std::to_string(chosen.size()));
  for (const std::string& path : chosen) {
    const fs::path place(path);
    if (!place.is_absolute()) return fail(quoted(path) + " is not an absolute path");
    std::error_code error;
    const fs::file_status status = fs::status(place, error);
    const bool exists = !error && fs::exists(status);
    const bool folder = exists && fs::is_directory(status);
    if (save) {
      if (folder) return fail(quoted(path) + " is a folder");
      if (!fs::is_directory(place.parent_path(), error)) return fail("the folder of " + quoted(path) + " does not exist");
    } else if (!exists) {
      return fail(quoted(path) + " does not exist");
    } else if (request.options.directory && !folder) {
      return fail(quoted(path) + " is not a folder, and the dialog picks folders");
    } else if (!request.options.directory && folder) {
      return fail(quoted(path) + " is a folder, and the dialog picks files");
    }
  }
  return chosen;
}

}  // namespace pelmo::dialog
