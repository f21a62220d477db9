// The services' decoders of page input and the open rule. The first byte picks the target:
// 0 ButtonSet, 1 open-dialog options, 2 save-dialog options, 3 NotificationRequest (the rest
// is JSON text), 4 the open rules (the rest is the text to open).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <pelmo/dialog/file_dialog.h>
#include <pelmo/dialog/message_box.h>
#include <pelmo/notification/notification_request.h>
#include <pelmo/shell/open_policy.h>

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

void openRules(std::string_view text) {
  static const auto defaultRule = pelmo::shell::OpenPathPolicy::defaultRule().value();
  static const auto custom = pelmo::shell::OpenPathPolicy::custom(R"(https://pelmo\.example/.*|mailto:.*)").value();
  if (defaultRule.allows(text)) {
    check(text.starts_with("http://") || text.starts_with("https://") || text.starts_with("mailto:") ||
          text.starts_with("tel:"));
  }
  if (custom.allows(text)) {
    // The whole text is one of the two forms, with no line feed anywhere.
    check(text.starts_with("https://pelmo.example/") || text.starts_with("mailto:"));
    check(text.find('\n') == std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const unsigned target = data[0] % 5;
  if (target == 4) {
    openRules(rest);
    return 0;
  }
  auto value = pelmo::host::Json::parse(rest.begin(), rest.end(), nullptr, false);
  if (value.is_discarded()) return 0;
  switch (target) {
    case 0:
      if (auto set = pelmo::dialog::decodeButtonSet(&value)) {
        check(!set->labels.empty() && set->labels.size() <= 3 && set->labels.size() == set->answers.size());
      }
      break;
    case 1:
    case 2: {
      auto kind = target == 1 ? pelmo::dialog::FileDialogKind::Open : pelmo::dialog::FileDialogKind::Save;
      if (auto options = pelmo::dialog::decodeFileDialogOptions(value, kind)) {
        if (options->defaultPath) (void)pelmo::dialog::startingPlace(*options->defaultPath, "/nonexistent-base");
        for (const auto& filter : options->filters) (void)pelmo::dialog::withFilterExtension("/tmp/x", &filter);
      }
      break;
    }
    default:
      (void)pelmo::notification::decodeNotificationRequest(value);
      break;
  }
  return 0;
}
