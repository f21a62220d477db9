// libcups's functions the printer states are read with, opened on the first read
// (pelmo/support/on_demand_library.h).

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
