#pragma once
// "print_receipt": the receipt page around the page's HTML, written to "pelmo_receipt.html"
// in the temporary directory and handed to the search-path opener.

#include <optional>
#include <string>
#include <string_view>

#include <pelmo/config/target.h>
#include <pelmo/support/result.h>

namespace pelmo::commands {

inline constexpr std::string_view kReceiptFileName = "pelmo_receipt.html";

// The fixed 295-byte header, the content unchanged, and the 16-byte trailer. The header's page
// rule names the roll's width: "80mm" (the shipped page) or "58mm".
std::string receiptDocument(std::string_view htmlContent, int paperWidthMm = 80);

// Where a temporary directory may come from; unset sources are nullopt.
struct TemporaryDirectorySources {
  std::optional<std::string> tmpdir;             // $TMPDIR
  std::optional<std::string> xdgRuntimeDir;      // $XDG_RUNTIME_DIR
  std::optional<std::string> darwinUserTempDir;  // confstr(_CS_DARWIN_USER_TEMP_DIR)
};

// The sources as this process sees them (confstr only where it exists).
TemporaryDirectorySources currentTemporaryDirectorySources();

// TMPDIR unchanged when set and not empty; else the target's per-user temporary directory
// when it is known (an absolute path); else the target's fallback ("/tmp").
std::string temporaryDirectory(const TemporaryDirectorySources& sources, const config::TargetConstants& target);

// `directory` joined with `name`, with one "/" between them.
std::string joinPath(std::string_view directory, std::string_view name);

// Writes `document` to `path` without ever writing through what is there: the bytes go to a
// new file of a fresh name in the same directory, which then replaces `path` by rename (a
// symbolic or hard link planted at `path` is replaced, its target left alone). Errors in the
// operating-system form.
Result<void> replaceFile(const std::string& path, std::string_view document);

// Writes the receipt to "pelmo_receipt.html" in the temporary directory; answers its path.
Result<std::string> writeReceipt(std::string_view htmlContent, const config::TargetConstants& target,
                                 int paperWidthMm = 80);

// The whole command: write the receipt, start the opener with the path (the empty string when
// the path is not valid UTF-8), do not wait for it.
Result<void> printReceipt(std::string_view htmlContent, const config::TargetConstants& target,
                          int paperWidthMm = 80);

}  // namespace pelmo::commands
