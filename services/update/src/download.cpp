#include <pelmo/update/download.h>

#include <limits>

#include <pelmo/http/client.h>
#include <pelmo/http/status.h>
#include <pelmo/minisign/verify.h>
#include <pelmo/update/check_rules.h>

namespace pelmo::update {

// Returns nothing for text that is not a plain decimal number, and the download then goes on with
// an unknown size instead of failing. One leading `+` is accepted, so `+42` gives 42, while
// `++42`, `+` and an empty value give nothing.
std::optional<std::uint64_t> parseContentLength(std::string_view value) {
  for (unsigned char c : value) {
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return std::nullopt;
  }
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a next digit of 5 gives exactly the 64-bit maximum and
    // passes, while 6 is refused.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

Result<host::Bytes> downloadAndVerify(const PendingUpdate& update, const DownloadOptions& options,
                                      const ProgressSink& progress) {
  host::Headers headers = update.headers;
  for (const auto& [name, value] : options.extraHeaders) {
    if (auto appended = appendHeader(headers, name, value); !appended) return fail(appended.error());
  }
  if (!http::hasHeader(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");

  http::ClientOptions clientOptions = transferOptions(update.settings.limits);
  clientOptions.proxy = update.proxy;
  clientOptions.timeout = options.timeout ? options.timeout : update.timeout;
  clientOptions.caBundle = options.caBundle;
  auto client = http::Client::create(clientOptions);
  if (!client) return fail(client.error());

  http::Request request;
  request.url = update.packageUrl;
  request.headers = std::move(headers);

  host::Bytes bytes;
  std::optional<std::uint64_t> contentLength;
  bool started = false;
  bool tooLarge = false;
  int status = 0;
  const std::uint64_t maxBytes = update.settings.limits.maxDownloadBytes;
  // "ED" signatures are checked over a hash fed while the bytes arrive.
  minisign::StreamVerifier verifier(update.settings.pubkey, update.signature);
  http::StreamHandlers handlers;
  handlers.onHead = [&](const http::ResponseHead& head) {
    status = head.status;
    if (status < 200 || status > 299) return false;
    if (auto length = http::findHeader(head.headers, "Content-Length")) contentLength = parseContentLength(*length);
    // Refused by what the server announces, before a byte of the body is read.
    if (contentLength && *contentLength > maxBytes) {
      tooLarge = true;
      return false;
    }
    // Reserve what the server announced so the buffer is not copied while it grows.
    constexpr std::uint64_t kMaxReserve = std::uint64_t{1} << 32;
    if (contentLength && *contentLength <= kMaxReserve) bytes.reserve(static_cast<std::size_t>(*contentLength));
    return true;
  };
  handlers.onChunk = [&](std::string_view chunk) {
    // And by what arrives, for a server that announces less or nothing.
    if (chunk.size() > maxBytes - bytes.size()) {
      tooLarge = true;
      return false;
    }
    if (!started) {
      started = true;
      progress({{"event", "Started"},
                {"data", {{"contentLength", contentLength ? host::Json(*contentLength) : host::Json(nullptr)}}}});
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(chunk.data());
    bytes.insert(bytes.end(), data, data + chunk.size());
    verifier.update(std::span<const std::uint8_t>(data, chunk.size()));
    progress({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    return true;
  };

  auto sent = client->send(request, handlers);
  if (tooLarge) {
    return fail("The update package is larger than " + std::to_string(maxBytes) + " bytes, the download limit");
  }
  if (!sent) return fail(sent.error());
  if (status < 200 || status > 299) {
    return fail("`Download request failed with status: " + std::to_string(status) + " " +
                std::string(http::reasonPhrase(status)) + "`");
  }
  progress({{"event", "Finished"}});

  if (auto verified = verifier.finish(); !verified) return fail(verified.error());
  return bytes;
}

}  // namespace pelmo::update
