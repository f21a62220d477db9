#pragma once
// Showing dialogs on the desktop: the one place the dialog service touches it. Every box is
// modal to the calling page's window, built on the main thread and answered from its own
// response (no nested main loop), so the rest of the program keeps running meanwhile.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pelmo/dialog/file_dialog.h>
#include <pelmo/dialog/message_box.h>
#include <pelmo/host/automation.h>
#include <pelmo/host/webview.h>
#include <pelmo/support/result.h>

namespace pelmo::dialog {

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::Open;
  std::string title;
  FileDialogOptions options;
  StartingPlace start;
};

// The chosen paths (nullopt when cancelled), or an error text for a path the page cannot be
// given (not valid UTF-8).
using ChosenPaths = Result<std::optional<std::vector<std::string>>>;

class DialogPresenter {
 public:
  virtual ~DialogPresenter() = default;
  // Main thread. `done` runs exactly once: with the chosen button's index, or -1 when the
  // box was closed another way, also when its window closes or closeAll() runs.
  virtual void showMessage(host::Window& window, const MessageBox& box, std::function<void(int index)> done) = 0;
  // Main thread. `done` runs exactly once, with nullopt when cancelled or closed.
  virtual void showFileDialog(host::Window& window, const FileDialogRequest& request,
                              std::function<void(ChosenPaths paths)> done) = 0;
  // Main thread: closes every open box; each answers as closed.
  virtual void closeAll() = 0;
};

// GTK 3 dialogs (gtk_dialogs.cpp): message boxes of a bounded size whose text scrolls, with the
// icon and style of their kind; a save dialog that asks before replacing a file. With
// `automation` (a development build under --automation) every box is also on its list, to be
// read and answered by a test.
std::unique_ptr<DialogPresenter> makeGtkDialogPresenter(host::Automation* automation = nullptr);

}  // namespace pelmo::dialog
