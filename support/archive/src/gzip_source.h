#pragma once
// A gzip stream in memory, inflated through a 32 KiB buffer for the tar reader. zlib checks
// each member's CRC-32 and length trailer when it reaches the member's end, so the stream is
// read to its very end (finish()) before an extraction may succeed: the tar reader stops at
// the archive's end marker and would never see a trailer.

#include <zlib.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace pelmo::archive::detail {

class GzipSource {
 public:
  GzipSource(std::span<const std::uint8_t> bytes, std::uint64_t maxInflated);
  ~GzipSource();
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // The next inflated block (empty at the end of the stream); -1 on failure, see error().
  long next(const void** block);
  // Inflates whatever is left after the reader stopped, up to the last member's trailer.
  bool finish();

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  std::uint64_t inflated() const { return inflated_; }

 private:
  bool fail(std::string text);

  z_stream stream_{};
  bool initialised_ = false;
  bool ended_ = false;
  std::span<const std::uint8_t> input_;
  std::uint64_t maxInflated_;
  std::uint64_t inflated_ = 0;
  std::string error_;
  std::array<std::uint8_t, 32 * 1024> buffer_{};
};

}  // namespace pelmo::archive::detail
