#pragma once
// The answers for the last few texts (page URLs, Origin headers). A page sends all its calls
// with the same ones, and parsing them is a good part of a small call's cost. Not synchronised.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelmo::bridge {

template <typename Answer, std::size_t Size>
class RecentAnswers {
 public:
  // Longer texts (a data: URL, say) are answered every time instead of copied in.
  static constexpr std::size_t kMaxText = 2048;

  const Answer* find(std::string_view text) const {
    for (const auto& entry : entries_) {
      if (entry && entry->first == text) return &entry->second;
    }
    return nullptr;
  }

  void remember(std::string_view text, Answer answer) {
    if (text.size() > kMaxText) return;
    entries_[next_].emplace(std::string(text), std::move(answer));
    next_ = (next_ + 1) % Size;
  }

 private:
  std::array<std::optional<std::pair<std::string, Answer>>, Size> entries_;
  std::size_t next_ = 0;
};

}  // namespace pelmo::bridge
