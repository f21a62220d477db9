#include <pelmo/host/resource_table.h>

#include <vector>

namespace pelmo::host {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  // Ids are never reused within a run, so a stale id can only name nothing.
  ResourceId id = next_++;
  entries_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> ResourceTable::get(ResourceId id) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  return found == entries_.end() ? nullptr : found->second;
}

std::shared_ptr<Resource> ResourceTable::take(ResourceId id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return nullptr;
  auto resource = std::move(found->second);
  entries_.erase(found);
  return resource;
}

void ResourceTable::clear() {
  std::map<ResourceId, std::shared_ptr<Resource>> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(entries_);
  }
  // Destructors run outside the lock: a resource may touch other tables as it goes.
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace pelmo::host
