#include <pelmo/dialog/dialog_service.h>

#include <system_error>

#include <pelmo/bridge/args.h>
#include <pelmo/bridge/decode.h>
#include <pelmo/host/app.h>

#include "page_scripts.h"

namespace pelmo::dialog {

DialogService::DialogService(std::shared_ptr<DialogPresenter> presenter) : presenter_(std::move(presenter)) {
  const std::string filters = "filters?: { name: string; extensions: string[] }[]";
  const std::string common = "title?: string | null; " + filters +
                             "; defaultPath?: string | null; canCreateDirectories?: boolean | null";
  declare({
      {"message",
       "{ message: string; title?: string | null; kind?: string | null; buttons?: \"Ok\" | \"OkCancel\" | \"YesNo\" | "
       "\"YesNoCancel\" | { OkCustom: string } | { OkCancelCustom: [string, string] } | "
       "{ YesNoCancelCustom: [string, string, string] } | null }",
       "string", [this](host::Invocation& call) { message(call); }},
      {"open",
       "{ options: { " + common +
           "; multiple?: boolean; directory?: boolean; recursive?: boolean; pickerMode?: \"document\" | \"media\" | "
           "\"image\" | \"video\" | null; fileAccessMode?: \"copy\" | \"scoped\" | null } }",
       "string | string[] | null", [this](host::Invocation& call) { fileDialog(call, FileDialogKind::Open); }},
      {"save", "{ options: { " + common + " } }", "string | null",
       [this](host::Invocation& call) { fileDialog(call, FileDialogKind::Save); }},
  });
}

Result<void> DialogService::initialise(host::App& app, const host::Json*) {
  productName_ = app.settings().productName;
  if (!presenter_) presenter_ = makeGtkDialogPresenter(app.automation());
  return {};
}

std::vector<host::AdmittedScript> DialogService::admittedPageScripts() const {
  return {{std::string(js::dialog_override), kMessageCommand}};
}

// The presenter may still be null here if initialise never ran. Closing the boxes runs their
// callbacks, so calls still waiting get their answers.
void DialogService::shutdown() {
  if (presenter_) presenter_->closeAll();
}

void DialogService::message(host::Invocation& call) {
  auto text = bridge::readArg<std::string>(call, "message");
  if (!text) return call.responder.reject(text.error());
  auto title = bridge::readOptionalArg<std::string>(call, "title");
  if (!title) return call.responder.reject(title.error());
  auto kind = bridge::readOptionalArg<std::string>(call, "kind");
  if (!kind) return call.responder.reject(kind.error());
  auto buttonsValue = bridge::readOptionalArg<host::Json>(call, "buttons");
  if (!buttonsValue) return call.responder.reject(buttonsValue.error());
  // Two layers are unwrapped: the Result was checked above, and the optional inside it is empty
  // when the page sent no buttons. The null pointer then selects the single "Ok" button.
  auto buttons = decodeButtonSet(*buttonsValue ? &**buttonsValue : nullptr);
  if (!buttons) return call.responder.reject(bridge::argumentError(call, "buttons", buttons.error()));

  MessageBox box;
  // Only an absent title falls back to the product name; an empty one sent by the page is kept.
  box.title = title->value_or(productName_);
  box.message = std::move(*text);
  box.kind = messageKind(*kind);
  box.buttons = std::move(*buttons);
  auto window = call.webview ? call.webview->window() : nullptr;
  // With no window to be modal to, the call is answered as if the box had been closed, that is
  // "Cancel", so the page is not left waiting.
  if (!window || !presenter_) return call.responder.resolve(answerFor(box.buttons, -1));
  // The responder and buttons are captured by value because the box is answered after this method
  // has returned.
  presenter_->showMessage(*window, box, [responder = call.responder, buttons = box.buttons](int index) {
    responder.resolve(answerFor(buttons, index));
  });
}

void DialogService::fileDialog(host::Invocation& call, FileDialogKind kind) {
  auto value = bridge::readArg<host::Json>(call, "options");
  if (!value) return call.responder.reject(value.error());
  auto options = decodeFileDialogOptions(*value, kind);
  if (!options) return call.responder.reject(bridge::argumentError(call, "options", options.error()));

  FileDialogRequest request;
  request.kind = kind;
  request.title = options->title.value_or(productName_);
  if (options->defaultPath) {
    // The error_code overload does not throw; if the folder cannot be read, the path is empty and
    // a relative defaultPath stays relative.
    std::error_code error;
    std::filesystem::path workingDirectory = std::filesystem::current_path(error);
    request.start = startingPlace(*options->defaultPath, workingDirectory);
  }
  request.options = std::move(*options);
  // Fixes the shape of the answer before the dialog opens. With "multiple" one chosen file is
  // answered as ["/a.txt"], without it as "/a.txt".
  const bool many = kind == FileDialogKind::Open && request.options.multiple;
  auto window = call.webview ? call.webview->window() : nullptr;
  if (!window || !presenter_) return call.responder.resolve(nullptr);
  presenter_->showFileDialog(*window, request, [responder = call.responder, many](ChosenPaths chosen) {
    if (!chosen) return responder.reject(chosen.error());
    // Three outcomes are nested here: an error, no choice, and the list of paths. Cancelling and
    // an empty list both answer null.
    if (!chosen->has_value() || (*chosen)->empty()) return responder.resolve(nullptr);
    if (many) return responder.resolve(host::Json(**chosen));
    responder.resolve((**chosen).front());
  });
}

}  // namespace pelmo::dialog
