#include <pelmo/support/on_demand_library.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace pelmo::on_demand {

void* symbol(const char* soname, const char* function) {
  static std::mutex mutex;
  static std::map<std::string, void*> libraries;
  std::lock_guard lock(mutex);
  void*& library = libraries[soname];
  if (library == nullptr) library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  void* address = library != nullptr ? dlsym(library, function) : nullptr;
  if (address == nullptr) {
    const char* error = dlerror();
    std::fprintf(stderr, "%s: %s\n", soname, error != nullptr ? error : "cannot be loaded");
    std::abort();
  }
  return address;
}

}  // namespace pelmo::on_demand
