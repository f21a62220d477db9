// libcurl's functions the client calls, opened on the first request (pelmo/support/on_demand_library.h).

#include <cstdarg>

// The option value and the information pointer are read as the one word they are: every option
// value (long, pointer, curl_off_t, function) and every information pointer travels in one
// 64-bit integer register or stack slot on the targets this program is built for.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <pelmo/support/on_demand_library.h>

static_assert(sizeof(void*) == sizeof(long) && sizeof(curl_off_t) == sizeof(long));

#define PELMO_ON_DEMAND_LIBRARY "libcurl.so.4"

PELMO_ON_DEMAND(CURLcode, curl_global_init, (long flags), (flags))
PELMO_ON_DEMAND(CURL*, curl_easy_init, (), ())
PELMO_ON_DEMAND(void, curl_easy_cleanup, (CURL * handle), (handle))
PELMO_ON_DEMAND(CURLcode, curl_easy_perform, (CURL * handle), (handle))
PELMO_ON_DEMAND(curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text))
PELMO_ON_DEMAND(void, curl_slist_free_all, (curl_slist * list), (list))
PELMO_ON_DEMAND(CURLU*, curl_url, (), ())
PELMO_ON_DEMAND(void, curl_url_cleanup, (CURLU * handle), (handle))
PELMO_ON_DEMAND(CURLUcode, curl_url_set, (CURLU * handle, CURLUPart part, const char* content, unsigned int flags),
                (handle, part, content, flags))
PELMO_ON_DEMAND(CURLUcode, curl_url_get, (CURLU * handle, CURLUPart part, char** content, unsigned int flags),
                (handle, part, content, flags))
PELMO_ON_DEMAND(void, curl_free, (void* pointer), (pointer))

extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  static const auto real = reinterpret_cast<decltype(&curl_easy_setopt)>(
      pelmo::on_demand::symbol(PELMO_ON_DEMAND_LIBRARY, "curl_easy_setopt"));
  va_list values;
  va_start(values, option);
  void* value = va_arg(values, void*);
  va_end(values);
  return real(handle, option, value);
}

extern "C" CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  static const auto real = reinterpret_cast<decltype(&curl_easy_getinfo)>(
      pelmo::on_demand::symbol(PELMO_ON_DEMAND_LIBRARY, "curl_easy_getinfo"));
  va_list values;
  va_start(values, info);
  void* answer = va_arg(values, void*);
  va_end(values);
  return real(handle, info, answer);
}
