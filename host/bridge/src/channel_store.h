#pragma once
// Channel messages too large for an evaluated script, kept until the page fetches them.
// One store per process; entries belong to a web view and are fetched once.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <pelmo/host/types.h>
#include <pelmo/host/webview.h>

namespace pelmo::bridge {

struct ChannelData {
  bool json = false;  // JSON text, else raw bytes
  host::Bytes body;
};

class ChannelDataStore {
 public:
  static ChannelDataStore& instance();

  std::uint32_t put(const host::WebView* owner, ChannelData data);
  std::optional<ChannelData> take(const host::WebView* owner, std::uint32_t id);
  void dropWebview(const host::WebView* owner);
  std::size_t size() const;

 private:
  struct Entry {
    const host::WebView* owner;
    ChannelData data;
  };
  mutable std::mutex mutex_;
  std::uint32_t nextId_ = 1;
  std::unordered_map<std::uint32_t, Entry> entries_;
};

}  // namespace pelmo::bridge
