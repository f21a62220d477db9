#pragma once
// Native objects that outlive a command, named for the page by a resource id. Each web view,
// window and the application have one table; the page releases ids with
// "plugin:resources|close", and closing the owner or exiting empties the table.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace pelmo::host {

using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(ResourceId id) const;
  template <typename T>
  std::shared_ptr<T> getAs(ResourceId id) const {
    return std::dynamic_pointer_cast<T>(get(id));
  }
  // Removes the entry; returns what was there (null when the id is unknown).
  std::shared_ptr<Resource> take(ResourceId id);
  // Removes the entry only when it holds a `T`.
  template <typename T>
  std::shared_ptr<T> takeAs(ResourceId id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return nullptr;
    auto typed = std::dynamic_pointer_cast<T>(found->second);
    if (typed) entries_.erase(found);
    return typed;
  }
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  ResourceId next_ = 1;
  std::map<ResourceId, std::shared_ptr<Resource>> entries_;
};

}  // namespace pelmo::host
