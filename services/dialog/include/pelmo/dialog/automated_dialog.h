#pragma once
// The dialogs as the automation interface of a development build shows them, and the paths a
// test may answer a file dialog with. Pure rules, tested without a desktop.

#include <string>
#include <vector>

#include <pelmo/dialog/dialog_presenter.h>
#include <pelmo/host/types.h>
#include <pelmo/support/result.h>

namespace pelmo::dialog {

// {"type": "message", "title", "message", "kind": "info" | "warning" | "error", "buttons": [label, ...]}
host::Json describeDialog(const MessageBox& box);
// {"type": "open" | "save", "title", "multiple", "directory", "folder", "name",
//  "filters": [{"name", "extensions"}]}
host::Json describeDialog(const FileDialogRequest& request);

// The paths of {"paths": [...]} as the dialog would let a person choose them: absolute; one
// unless "multiple"; for "open" existing files (folders with "directory"); for "save" one path
// in an existing folder that is not itself a folder. Fails with the reason, e.g.
// "\"/tmp/x.csv\" does not exist".
Result<std::vector<std::string>> automatedChoice(const FileDialogRequest& request, const host::Json& answer);

}  // namespace pelmo::dialog
