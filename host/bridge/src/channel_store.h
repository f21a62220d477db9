#pragma once
// Channel messages too large for an evaluated script, kept until the page fetches them, and
// the pages that cannot fetch them (the "ipc" scheme failed there). One store per process;
// entries belong to a web view and are fetched once; a new document starts with none.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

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

  void markSchemeFailed(const host::WebView* owner);
  bool schemeFailed(const host::WebView* owner) const;

 private:
  struct Entry {
    const host::WebView* owner;
    ChannelData data;
  };
  mutable std::mutex mutex_;
  std::uint32_t nextId_ = 1;
  std::unordered_map<std::uint32_t, Entry> entries_;
  std::unordered_set<const host::WebView*> schemeFailed_;
};

}  // namespace pelmo::bridge
