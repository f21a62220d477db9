#pragma once
// A shared library opened when the program first calls into it rather than when the program
// starts. Every library an executable names is loaded, with its own dependencies and
// constructors, before main() runs; the update client's libcurl (with its TLS, LDAP, SSH and
// Kerberos stack) and libcups (with GnuTLS and Avahi) cost the start page about 15 ms that way,
// though neither is needed before a page asks for an update check or a receipt.
//
// A library's calls keep their names: a file of forwarders defines each function the program
// uses, and each forwarder finds the library's own function on its first call:
//
//   #define PELMO_ON_DEMAND_LIBRARY "libcurl.so.4"
//   PELMO_ON_DEMAND(CURL*, curl_easy_init, (), ())
//
// The package depends on the library as on those it links, so a missing library or function
// is a broken installation: the process ends with a message naming it.

namespace pelmo::on_demand {

// The address of `function` in the library `soname`, which is opened (once) on the first call.
void* symbol(const char* soname, const char* function);

}  // namespace pelmo::on_demand

// Defines `name` with the parameters `parameters` (in parentheses) forwarding `arguments` (in
// parentheses) to the library's function of the same name. The declaration of `name` from the
// library's header must be in scope.
#define PELMO_ON_DEMAND(result, name, parameters, arguments)                                                \
  extern "C" result name parameters {                                                                     \
    static const auto real = reinterpret_cast<decltype(&name)>(                                           \
        ::pelmo::on_demand::symbol(PELMO_ON_DEMAND_LIBRARY, #name));                                      \
    return real arguments;                                                                                \
  }
