#include <pelmo/host/content_scheme.h>

#include <magic.h>

#include <mutex>

#include "text.h"

namespace pelmo::host {

namespace {

// One libmagic cookie for the process, loaded on first use. libmagic cookies are not
// thread-safe, so every use holds the lock.
class MagicSniffer {
 public:
  static MagicSniffer& instance() {
    static MagicSniffer sniffer;
    return sniffer;
  }

  std::string sniff(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (cookie_ == nullptr) return {};
    const char* type = magic_buffer(cookie_, bytes.data(), bytes.size());
    return type != nullptr ? std::string(type) : std::string();
  }

  MagicSniffer(const MagicSniffer&) = delete;
  MagicSniffer& operator=(const MagicSniffer&) = delete;

 private:
  MagicSniffer() {
    cookie_ = magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS | MAGIC_NO_CHECK_ELF);
    if (cookie_ != nullptr && magic_load(cookie_, nullptr) != 0) {
      magic_close(cookie_);
      cookie_ = nullptr;
    }
  }
  ~MagicSniffer() {
    if (cookie_ != nullptr) magic_close(cookie_);
  }

  std::mutex mutex_;
  magic_t cookie_ = nullptr;
};

// libmagic answers for data it cannot identify by a signature: no type, empty or unknown
// binary data, and its guesses of a programming language from text statistics.
bool identifiedBySignature(std::string_view type) {
  if (type.empty() || type == "text/plain" || type == "application/octet-stream" ||
      type == "application/x-empty" || type == "inode/x-empty") {
    return false;
  }
  return type.substr(0, 7) != "text/x-";
}

}  // namespace

std::string_view mimeTypeFromExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view ext = path.substr(dot + 1);
  if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
  if (ext == "csv") return "text/csv";
  if (ext == "html") return "text/html";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "json") return "application/json";
  if (ext == "jsonld") return "application/ld+json";
  if (ext == "mp4") return "video/mp4";
  if (ext == "bin") return "application/octet-stream";
  if (ext == "rtf") return "application/rtf";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt") return "text/plain";
  return "text/html";
}

std::string contentMimeType(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (detail::endsWith(path, ".svg")) return std::string(mimeTypeFromExtension(path));
  std::string sniffed = MagicSniffer::instance().sniff(bytes);
  if (!identifiedBySignature(sniffed)) return std::string(mimeTypeFromExtension(path));
  return sniffed;
}

}  // namespace pelmo::host
