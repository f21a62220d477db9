/*
 * Fills buffers from getrandom and offers the same through the Source interface, whose system
 * instance forwards to the free function fill.
 */
#include <pelmo/entropy/entropy.h>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pelmo::entropy {

Result<void> fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // May deliver fewer bytes than asked for, so the loop goes on from done; an interrupting
    // signal just repeats the call.
    ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first, since the calls below may change errno.
      int code = errno;
      return fail(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

namespace {
class SystemSource final : public Source {
 public:
  Result<void> fill(std::span<std::uint8_t> out) override { return entropy::fill(out); }
};
}  // namespace

Source& systemSource() {
  // Created once on first use, also when several threads call at the same time.
  static SystemSource source;
  return source;
}

}  // namespace pelmo::entropy
