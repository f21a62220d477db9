#include <pelmo/dialog/message_box.h>

#include <pelmo/bridge/decode.h>

namespace pelmo::dialog {
namespace {

namespace decode = bridge::decode;

const std::vector<std::string_view> kVariants = {"Ok", "OkCancel", "YesNo", "YesNoCancel",
                                                 "OkCustom", "OkCancelCustom", "YesNoCancelCustom"};

std::string lowerAscii(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

// Expects a built-in name. For "Ok" no branch matches, so labels and answers stay as a default
// ButtonSet has them.
ButtonSet standard(std::string_view variant) {
  ButtonSet set;
  set.variant = std::string(variant);
  if (variant == "OkCancel") {
    set.labels = {"OK", "Cancel"};
    set.answers = {"Ok", "Cancel"};
  } else if (variant == "YesNo") {
    set.labels = {"Yes", "No"};
    set.answers = {"Yes", "No"};
  } else if (variant == "YesNoCancel") {
    set.labels = {"Yes", "No", "Cancel"};
    set.answers = {"Yes", "No", "Cancel"};
  }
  return set;
}

// A single label comes as a bare string, as in {"OkCustom": "Save"}; two or three come as an array
// of exactly that length. Three items for OkCancelCustom give "invalid length 3, expected a tuple
// of size 2".
Result<std::vector<std::string>> customLabels(const host::Json& value, std::size_t count) {
  if (count == 1) {
    auto label = decode::string(value);
    if (!label) return fail(label.error());
    return std::vector<std::string>{std::move(*label)};
  }
  const std::string tuple = "a tuple of size " + std::to_string(count);
  if (!value.is_array()) return fail(decode::invalidType(value, tuple));
  if (value.size() != count) return fail("invalid length " + std::to_string(value.size()) + ", expected " + tuple);
  std::vector<std::string> labels;
  for (const auto& item : value) {
    auto label = decode::string(item);
    if (!label) return fail(label.error());
    labels.push_back(std::move(*label));
  }
  return labels;
}

}  // namespace

// The match ignores ASCII case, so "WARNING" gives Warning; an absent or unknown kind falls back
// to Info instead of failing.
MessageKind messageKind(const std::optional<std::string>& kind) {
  if (!kind) return MessageKind::Info;
  const std::string lower = lowerAscii(*kind);
  if (lower == "error") return MessageKind::Error;
  if (lower == "warning") return MessageKind::Warning;
  return MessageKind::Info;
}

Result<ButtonSet> decodeButtonSet(const host::Json* value) {
  if (value == nullptr || value->is_null()) return ButtonSet{};
  if (value->is_string()) {
    const std::string& name = value->get_ref<const std::string&>();
    if (name == "Ok" || name == "OkCancel" || name == "YesNo" || name == "YesNoCancel") return standard(name);
    if (name == "OkCustom" || name == "OkCancelCustom" || name == "YesNoCancelCustom") {
      return fail("invalid type: unit variant, expected newtype variant");
    }
    return fail(decode::unknownVariant(name, kVariants));
  }
  if (!value->is_object()) return fail(decode::invalidType(*value, "enum ButtonSet"));
  if (value->size() != 1) return fail("invalid type: map, expected map with a single key");
  const auto first = value->begin();
  const std::string& name = first.key();
  const host::Json& body = first.value();
  // Zero marks a name that takes no labels, which may be a built-in variant or an unknown one.
  std::size_t count = name == "OkCustom" ? 1 : name == "OkCancelCustom" ? 2 : name == "YesNoCancelCustom" ? 3 : 0;
  if (count == 0) {
    bool known = false;
    for (std::string_view variant : kVariants) known = known || name == variant;
    if (!known) return fail(decode::unknownVariant(name, kVariants));
    // A built-in variant may also be written as an object, but only with null as its value:
    // {"YesNo": null} equals "YesNo".
    if (!body.is_null()) return fail(decode::invalidType(body, "unit variant"));
    return standard(name);
  }
  auto labels = customLabels(body, count);
  if (!labels) return fail(labels.error());
  ButtonSet set;
  set.variant = name;
  // Custom buttons answer with their own label. The copy must come before the move, which empties
  // the source.
  set.labels = *labels;
  set.answers = std::move(*labels);
  return set;
}

std::string shownMessage(std::string_view message) {
  const bool cut = message.size() > kMaxShownMessageBytes;
  if (cut) {
    std::size_t end = kMaxShownMessageBytes;
    // Back to the first byte of a character: continuation bytes are 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
    message = message.substr(0, end);
  }
  constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";
  std::string shown;
  shown.reserve(message.size() + message.size() / kMaxUnbrokenRun * kZeroWidthSpace.size() + 3);
  std::size_t run = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    const bool startsCharacter = (byte & 0xC0) != 0x80;
    if (startsCharacter) {
      if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r') {
        run = 0;
      } else if (++run > kMaxUnbrokenRun) {
        shown += kZeroWidthSpace;
        run = 1;
      }
    }
    shown += message[i];
  }
  if (cut) shown += "\xE2\x80\xA6";
  return shown;
}

// With YesNo, index 1 gives "No", while -1 or 2 gives "Cancel", even though that set has no such
// button.
std::string answerFor(const ButtonSet& buttons, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= buttons.answers.size()) return "Cancel";
  return buttons.answers[static_cast<std::size_t>(index)];
}

}  // namespace pelmo::dialog
