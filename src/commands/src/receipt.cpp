#include <pelmo/commands/receipt.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <pelmo/process/os_error.h>
#include <pelmo/process/spawn.h>

#include "utf8.h"

namespace pelmo::commands {
namespace {

constexpr std::string_view kReceiptHeader =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "    <meta charset=\"UTF-8\">\n"
    "    <style>\n"
    "        @media print {\n"
    "            body { margin: 0; padding: 0; }\n"
    "            @page { size: 80mm auto; margin: 2mm; }\n"
    "        }\n"
    "    </style>\n"
    "</head>\n"
    "<body onload=\"window.print(); setTimeout(() => window.close(), 1000);\">\n"
    "    ";
constexpr std::string_view kReceiptTrailer = "\n</body>\n</html>";
// The sizes are pinned at compile time, so an edit that changes the page's byte count stops the
// build.
static_assert(kReceiptHeader.size() == 295);
static_assert(kReceiptTrailer.size() == 16);
constexpr std::string_view kPageWidthRule = "size: 80mm";

// Prefix of the new file's name; mkostemp fills in the six X.
constexpr std::string_view kPendingFileName = ".pelmo_receipt.html.XXXXXX";

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// write may take fewer bytes than offered, so the loop drops what was taken and offers the rest:
// of 1000 bytes, a first write of 600 leaves 400. An interrupted call is repeated with the same
// bytes.
Result<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(process::osErrorText(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// "/tmp/a.html" gives "/tmp", "/a.html" gives "/" and a bare "a.html" gives ".", so the result is
// never empty for these forms.
std::string_view directoryOf(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string receiptDocument(std::string_view htmlContent, int paperWidthMm) {
  std::string document;
  document.reserve(kReceiptHeader.size() + htmlContent.size() + kReceiptTrailer.size());
  document.append(kReceiptHeader).append(htmlContent).append(kReceiptTrailer);
  // The header comes first in the document, so find meets its page rule before any equal text in
  // the content. With 58, "size: 80mm" becomes "size: 58mm"; the rule's "auto" height and margin
  // stay.
  if (paperWidthMm != 80) {
    // "58mm" has as many bytes as "80mm": the file keeps its fixed length.
    document.replace(document.find(kPageWidthRule), kPageWidthRule.size(), "size: " + std::to_string(paperWidthMm) + "mm");
  }
  return document;
}

TemporaryDirectorySources currentTemporaryDirectorySources() {
  TemporaryDirectorySources sources;
  sources.tmpdir = environmentValue("TMPDIR");
  sources.xdgRuntimeDir = environmentValue("XDG_RUNTIME_DIR");
#if defined(__APPLE__)
  char buffer[1024];
  size_t length = confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
  // confstr counts the terminating null, hence length - 1. Zero means no value, and a length above
  // the buffer's 1024 bytes means the text was cut off; both leave the source unset.
  if (length > 0 && length <= sizeof buffer) sources.darwinUserTempDir = std::string(buffer, length - 1);
#endif
  return sources;
}

std::string temporaryDirectory(const TemporaryDirectorySources& sources, const config::TargetConstants& target) {
  // An empty TMPDIR would put the receipt in the working directory; it counts as unset.
  if (sources.tmpdir && !sources.tmpdir->empty()) return *sources.tmpdir;
  const std::optional<std::string>& perUser = target.perUserTempDirSource == config::PerUserTempDirSource::Confstr
                                                  ? sources.darwinUserTempDir
                                                  : sources.xdgRuntimeDir;
  // A relative per-user directory is passed over, as it would depend on the working directory;
  // "run/user" therefore leads to the fallback.
  if (perUser && !perUser->empty() && perUser->front() == '/') return *perUser;
  return std::string(target.fallbackTempDir);
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // "/tmp" and "/tmp/" give the same path, while an empty directory adds no slash, which would
  // turn a relative name into one at the root.
  if (!path.empty() && path.back() != '/') path += '/';
  path.append(name);
  return path;
}

Result<void> replaceFile(const std::string& path, std::string_view document) {
  // The new file sits beside the final one because rename cannot move a file across file systems.
  std::string pending = joinPath(directoryOf(path), kPendingFileName);
  int fd = mkostemp(pending.data(), O_CLOEXEC);
  if (fd < 0) return fail(process::osErrorText(errno));
  auto written = writeAll(fd, document);
  if (!written) {
    close(fd);
    unlink(pending.c_str());
    return written;
  }
  // close can still report a failed write, so its result is checked before the old receipt is
  // replaced.
  if (close(fd) != 0) {
    int error = errno;
    unlink(pending.c_str());
    return fail(process::osErrorText(error));
  }
  if (rename(pending.c_str(), path.c_str()) != 0) {
    // errno is saved first, since unlink may overwrite it.
    int error = errno;
    unlink(pending.c_str());
    return fail(process::osErrorText(error));
  }
  return {};
}

Result<std::string> writeReceipt(std::string_view htmlContent, const config::TargetConstants& target,
                                 int paperWidthMm) {
  std::string path = joinPath(temporaryDirectory(currentTemporaryDirectorySources(), target), kReceiptFileName);
  auto written = replaceFile(path, receiptDocument(htmlContent, paperWidthMm));
  if (!written) return fail(written.error());
  return path;
}

Result<void> printReceipt(std::string_view htmlContent, const config::TargetConstants& target, int paperWidthMm) {
  auto path = writeReceipt(htmlContent, target, paperWidthMm);
  if (!path) return fail(path.error());
  const std::string argument = isValidUtf8(*path) ? *path : std::string();
  return process::spawnReaped(std::string(target.searchPathOpener), {argument});
}

}  // namespace pelmo::commands
