#pragma once
// The service "dialog": "message" (a message box answering the chosen button), "open" and
// "save" (file dialogs answering paths, or null when cancelled). Boxes are modal to the
// calling page's window and answered from their own response, so no worker waits on them;
// a box still open when its window closes or the program exits answers as closed ("Cancel",
// null). Brings the alert/confirm override, installed only on pages the permission set
// admits for "plugin:dialog|message", so elsewhere alert and confirm stay the web view's own.

#include <filesystem>
#include <functional>
#include <memory>

#include <pelmo/dialog/dialog_presenter.h>
#include <pelmo/host/command_table.h>

namespace pelmo::dialog {

inline constexpr const char* kServiceName = "dialog";
inline constexpr const char* kMessageCommand = "plugin:dialog|message";

class DialogService final : public host::TableService {
 public:
  // Null: GTK dialogs.
  explicit DialogService(std::shared_ptr<DialogPresenter> presenter = nullptr);

  std::string name() const override { return kServiceName; }
  Result<void> initialise(host::App& app, const host::Json* section) override;
  std::vector<host::AdmittedScript> admittedPageScripts() const override;
  void shutdown() override;

 private:
  void message(host::Invocation& call);
  void fileDialog(host::Invocation& call, FileDialogKind kind);

  std::shared_ptr<DialogPresenter> presenter_;
  std::string productName_;
};

}  // namespace pelmo::dialog
