#include "gzip_source.h"

namespace pelmo::archive::detail {
namespace {

constexpr std::string_view kCorrupt = "The package is corrupt: ";

bool startsMember(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

// zlib's texts for a trailer that does not match, in the words of the package.
std::string corruptionText(const char* message) {
  const std::string text = message != nullptr ? message : "invalid compressed data";
  if (text == "incorrect data check") return std::string(kCorrupt) + "its gzip data fails the CRC-32 check";
  if (text == "incorrect length check") return std::string(kCorrupt) + "its gzip data fails the length check";
  return std::string(kCorrupt) + text;
}

}  // namespace

GzipSource::GzipSource(std::span<const std::uint8_t> bytes, std::uint64_t maxInflated)
    : input_(bytes), maxInflated_(maxInflated) {
  stream_.next_in = const_cast<Bytef*>(input_.data());
  stream_.avail_in = 0;
  // 16 + 15: a gzip wrapper (header and trailer checked) around a 32 KiB window.
  if (inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK) {
    initialised_ = true;
  } else {
    fail("Out of memory");
  }
}

GzipSource::~GzipSource() {
  if (initialised_) inflateEnd(&stream_);
}

bool GzipSource::fail(std::string text) {
  if (error_.empty()) error_ = std::move(text);
  return false;
}

long GzipSource::next(const void** block) {
  *block = buffer_.data();
  if (failed()) return -1;
  while (!ended_) {
    if (stream_.avail_in == 0) {
      // zlib takes at most 4 GiB a call; the rest of the input follows in later calls.
      const std::size_t used = static_cast<std::size_t>(stream_.next_in - input_.data());
      const std::size_t left = input_.size() - used;
      stream_.avail_in = static_cast<uInt>(left > 0x40000000u ? 0x40000000u : left);
    }
    stream_.next_out = buffer_.data();
    stream_.avail_out = static_cast<uInt>(buffer_.size());
    const int status = inflate(&stream_, Z_NO_FLUSH);
    const std::size_t produced = buffer_.size() - stream_.avail_out;
    if (status == Z_STREAM_END) {
      // A further member continues the stream; anything else after the trailer is ignored,
      // as gzip itself does.
      const std::size_t used = static_cast<std::size_t>(stream_.next_in - input_.data());
      if (startsMember(input_.subspan(used))) {
        inflateReset(&stream_);
      } else {
        ended_ = true;
      }
    } else if (status == Z_BUF_ERROR && stream_.avail_in == 0 &&
               static_cast<std::size_t>(stream_.next_in - input_.data()) == input_.size()) {
      fail(std::string(kCorrupt) + "its gzip data ends before the end of the stream");
      return -1;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      fail(corruptionText(stream_.msg));
      return -1;
    }
    if (produced > 0) {
      inflated_ += produced;
      if (inflated_ > maxInflated_) {
        fail("The package unpacks to more than " + std::to_string(maxInflated_) + " bytes, the limit");
        return -1;
      }
      return static_cast<long>(produced);
    }
  }
  return 0;
}

bool GzipSource::finish() {
  const void* block = nullptr;
  long got = 0;
  while ((got = next(&block)) > 0) {
  }
  return got == 0;
}

}  // namespace pelmo::archive::detail
