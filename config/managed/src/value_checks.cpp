#include "value_checks.h"

#include <algorithm>
#include <array>

#include <xkbcommon/xkbcommon.h>

#include <pelmo/json/located_read.h>

namespace pelmo::config::detail {
namespace {

constexpr std::size_t kMaxQueueNameBytes = 127;

// The modifiers gtk_accelerator_parse reads, compared without regard to case.
constexpr std::array<std::string_view, 16> kModifiers = {
    "primary", "control", "ctrl", "ctl", "shift", "shft", "alt", "meta",
    "super",   "hyper",   "release", "mod1", "mod2", "mod3", "mod4", "mod5"};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 'a' - 'A') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::optional<std::string> queueNameFault(std::string_view queue) {
  const bool allowed = std::all_of(queue.begin(), queue.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '@' || c == '+' || c == '-';
  });
  if (!allowed || queue.size() > kMaxQueueNameBytes) {
    return "must be a CUPS queue name (letters, digits, _ . @ + -, at most 127), not " + json::quoted(queue);
  }
  return std::nullopt;
}

std::optional<std::string> keyChordFault(std::string_view chord) {
  if (chord.empty()) return std::nullopt;
  const std::string shown = json::quoted(chord);
  std::size_t at = 0;
  std::size_t modifiers = 0;
  while (at < chord.size() && chord[at] == '<') {
    const std::size_t end = chord.find('>', at);
    if (end == std::string_view::npos) return shown + " has a modifier without its closing \">\"";
    const std::string_view name = chord.substr(at + 1, end - at - 1);
    if (std::none_of(kModifiers.begin(), kModifiers.end(), [&](auto known) { return equalsIgnoringCase(known, name); })) {
      return shown + " names no modifier GTK knows: <" + std::string(name) + "> (use <Control>, <Alt>, <Shift>, <Super>)";
    }
    ++modifiers;
    at = end + 1;
  }
  const std::string key(chord.substr(at));
  if (modifiers == 0) return shown + " has no modifier: a key alone would end the program as it is typed";
  if (key.empty()) return shown + " names no key after its modifiers";
  if (xkb_keysym_from_name(key.c_str(), XKB_KEYSYM_NO_FLAGS) == XKB_KEY_NoSymbol) {
    return shown + " names no key: there is no key " + json::quoted(key) + " (keys are named as in End, F12, q)";
  }
  return std::nullopt;
}

}  // namespace pelmo::config::detail
