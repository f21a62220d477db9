#pragma once
// The message box of "plugin:dialog|message": its buttons (`ButtonSet`) and style, decoded
// from the page's arguments. Pure rules, tested without a desktop.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/host/types.h>
#include <pelmo/support/result.h>

namespace pelmo::dialog {

enum class MessageKind { Info, Warning, Error };

// "error" and "warning" in any letter case; anything else (or nothing) is informational.
MessageKind messageKind(const std::optional<std::string>& kind);

struct ButtonSet {
  // The variant as the page named it: "Ok", "OkCancel", "YesNo", "YesNoCancel", "OkCustom",
  // "OkCancelCustom" or "YesNoCancelCustom".
  std::string variant = "Ok";
  std::vector<std::string> labels{"OK"};   // shown, in order; the first is the default
  std::vector<std::string> answers{"Ok"};  // the answer of each button
};

// The seven forms: a variant name, or an object with one custom variant holding one label,
// a pair or a triple. Absent (nullptr) or null is "Ok". Errors in the JSON reader's wording,
// naming an unknown variant and the seven expected ones.
Result<ButtonSet> decodeButtonSet(const host::Json* value);

// The answer for the button at `index`; any other outcome (closed some other way) is "Cancel".
std::string answerFor(const ButtonSet& buttons, int index);

// What a box shows of a message: up to kMaxShownMessageBytes, cut after its last whole
// character, then "…"; and in a run of more than kMaxUnbrokenRun characters without a blank, a
// zero-width space after every kMaxUnbrokenRun, where the line may wrap. Both keep the layout
// the main thread does bounded: the engine lays out a long unbroken run in time that grows with
// its square (150,000 characters: most of a minute).
inline constexpr std::size_t kMaxShownMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxUnbrokenRun = 100;
std::string shownMessage(std::string_view message);

struct MessageBox {
  std::string title;  // the box's window title
  std::string message;
  MessageKind kind = MessageKind::Info;
  ButtonSet buttons;
};

}  // namespace pelmo::dialog
