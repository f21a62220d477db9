# The hardening every shipped binary is built with: stack protector (and stack-clash probes),
# fortified libc calls, position-independent executables, full RELRO with immediate binding
# and control-flow protection. `hardening-check` (devscripts) checks the program, the install
# helper and pelmo-release in the package tests.
#
# Sanitizer and fuzz builds keep their own instrumentation: fortified calls hide the memory
# accesses AddressSanitizer watches, and _FORTIFY_SOURCE needs an optimised build anyway.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

if(NOT PELMO_SANITIZE AND NOT PELMO_FUZZ)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
