#pragma once
// Looking up the page's resource ids: the calling web view's table first, then its
// window's, then the application's.

#include <memory>
#include <string>

#include <pelmo/host/app.h>
#include <pelmo/host/invocation.h>
#include <pelmo/host/resource_table.h>

namespace pelmo::bridge {

// "The resource id {} is invalid." with the id.
std::string invalidResourceText(host::ResourceId id);

// The table holding `id` for this call, or nullptr.
host::ResourceTable* findResourceTable(const host::Invocation& call, host::ResourceId id);

// The resource `id` as a `T` (nullptr when unknown or of another kind).
template <typename T>
std::shared_ptr<T> findResource(const host::Invocation& call, host::ResourceId id) {
  host::ResourceTable* table = findResourceTable(call, id);
  return table ? table->getAs<T>(id) : nullptr;
}

}  // namespace pelmo::bridge
