#pragma once
// What a test driving a development build under --automation reaches of the program's native
// side, through the automation interface the backend offers on the session bus: the dialogs on
// screen and their answers, the notifications posted, the addresses the opener was asked to
// open (recorded instead of opened) and deep links delivered as a second start delivers them.
// App::automation() is null in every other run, so nothing here costs a run that is not driven.

#include <cstdint>
#include <functional>
#include <string>

#include <pelmo/host/types.h>
#include <pelmo/support/result.h>

namespace pelmo::host {

// A dialog a service shows, as the interface describes and answers it.
struct AutomatedDialog {
  // {"type": "message" | "open" | "save", ...}: what a person would see of it.
  Json description;
  // Main thread. Answers the dialog as the person would, with {"button": label},
  // {"paths": [path, ...]} or {"dismiss": true}; fails, leaving it open, with the reason an
  // answer does not fit it (a button it does not have, a path it would not accept).
  std::function<Result<void>(const Json& answer)> answer;
};

class Automation {
 public:
  virtual ~Automation() = default;

  // Main thread: a dialog is on screen. Answers its id for dialogClosed.
  virtual std::uint64_t dialogShown(AutomatedDialog dialog) = 0;
  // Main thread: the dialog is gone, however it was answered.
  virtual void dialogClosed(std::uint64_t id) = 0;

  // Any thread: a notification was posted ({"title", "body", "sound"}).
  virtual void notificationPosted(Json notification) = 0;
  // Any thread: the opener was asked to open `address`; it is recorded, and the caller opens
  // nothing.
  virtual void openRequested(std::string address) = 0;
};

}  // namespace pelmo::host
