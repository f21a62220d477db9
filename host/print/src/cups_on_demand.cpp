// libcups's functions the printer states are read and documents handed to it with, opened on
// the first use (pelmo/support/on_demand_library.h).

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include <cups/cups.h>

#include <pelmo/support/on_demand_library.h>

#define PELMO_ON_DEMAND_LIBRARY "libcups.so.2"

PELMO_ON_DEMAND(const char*, cupsServer, (), ())
PELMO_ON_DEMAND(int, ippPort, (), ())
PELMO_ON_DEMAND(http_encryption_t, cupsEncryption, (), ())
PELMO_ON_DEMAND(http_t*, httpConnect2,
                (const char* host, int port, http_addrlist_t* addresses, int family, http_encryption_t encryption,
                 int blocking, int milliseconds, int* cancel),
                (host, port, addresses, family, encryption, blocking, milliseconds, cancel))
PELMO_ON_DEMAND(void, httpClose, (http_t * http), (http))
PELMO_ON_DEMAND(cups_dest_t*, cupsGetNamedDest, (http_t * http, const char* name, const char* instance),
                (http, name, instance))
PELMO_ON_DEMAND(void, cupsFreeDests, (int count, cups_dest_t* destinations), (count, destinations))
PELMO_ON_DEMAND(const char*, cupsGetOption, (const char* name, int count, cups_option_t* options),
                (name, count, options))
PELMO_ON_DEMAND(ipp_status_t, cupsLastError, (), ())
PELMO_ON_DEMAND(const char*, cupsLastErrorString, (), ())
PELMO_ON_DEMAND(const char*, cupsUser, (), ())
PELMO_ON_DEMAND(int, cupsAddOption, (const char* name, const char* value, int count, cups_option_t** options),
                (name, value, count, options))
PELMO_ON_DEMAND(void, cupsFreeOptions, (int count, cups_option_t* options), (count, options))
PELMO_ON_DEMAND(int, cupsCreateJob, (http_t * http, const char* name, const char* title, int count, cups_option_t* options),
                (http, name, title, count, options))
PELMO_ON_DEMAND(http_status_t, cupsStartDocument,
                (http_t * http, const char* name, int job, const char* document, const char* format, int last),
                (http, name, job, document, format, last))
PELMO_ON_DEMAND(http_status_t, cupsWriteRequestData, (http_t * http, const char* buffer, size_t length),
                (http, buffer, length))
PELMO_ON_DEMAND(ipp_status_t, cupsFinishDocument, (http_t * http, const char* name), (http, name))
PELMO_ON_DEMAND(ipp_status_t, cupsCancelJob2, (http_t * http, const char* name, int job, int purge),
                (http, name, job, purge))
PELMO_ON_DEMAND(int, cupsGetJobs2, (http_t * http, cups_job_t** jobs, const char* name, int mine, int which),
                (http, jobs, name, mine, which))
PELMO_ON_DEMAND(void, cupsFreeJobs, (int count, cups_job_t* jobs), (count, jobs))
PELMO_ON_DEMAND(ipp_t*, cupsDoRequest, (http_t * http, ipp_t* request, const char* resource), (http, request, resource))
PELMO_ON_DEMAND(ipp_t*, ippNewRequest, (ipp_op_t operation), (operation))
PELMO_ON_DEMAND(void, ippDelete, (ipp_t * ipp), (ipp))
PELMO_ON_DEMAND(ipp_attribute_t*, ippAddString,
                (ipp_t * ipp, ipp_tag_t group, ipp_tag_t type, const char* name, const char* language, const char* value),
                (ipp, group, type, name, language, value))
PELMO_ON_DEMAND(int, httpGetFd, (http_t * http), (http))
PELMO_ON_DEMAND(void, httpSetTimeout, (http_t * http, double timeout, http_timeout_cb_t callback, void* data),
                (http, timeout, callback, data))
PELMO_ON_DEMAND(http_uri_status_t, httpAssembleURI,
                (http_uri_coding_t encoding, char* uri, int size, const char* scheme, const char* user, const char* host,
                 int port, const char* resource),
                (encoding, uri, size, scheme, user, host, port, resource))

// The formatting variant formats its resource here and hands it to the plain one, as libcups
// itself does.
extern "C" http_uri_status_t httpAssembleURIf(http_uri_coding_t encoding, char* uri, int size, const char* scheme,
                                              const char* user, const char* host, int port, const char* format, ...) {
  char resource[1024];
  va_list values;
  va_start(values, format);
  const int length = std::vsnprintf(resource, sizeof resource, format, values);
  va_end(values);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof resource) {
    if (uri != nullptr && size > 0) *uri = '\0';
    return HTTP_URI_STATUS_BAD_RESOURCE;
  }
  return httpAssembleURI(encoding, uri, size, scheme, user, host, port, resource);
}
