// pelmo-install-helper install [--automatic] PACKAGE SIGNATURE
// pelmo-install-helper recover | starting | started
// Run through pkexec when the program may not change its own bundle or the package database
// (helper_install.h says what each form does). It trusts nothing it is handed: the package is
// verified against the key built into this helper, and everything else (the bundle, its kind,
// the installed version, the folder it keeps its copies in) it works out itself. Every failure
// ends with status 1 and one line "pelmo-install-helper: <reason>" on standard error.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <pelmo/update/helper_install.h>

#include "helper_key.h"

#ifndef PELMO_HELPER_START_WINDOW_SECONDS
#define PELMO_HELPER_START_WINDOW_SECONDS 120
#endif
#ifndef PELMO_HELPER_LOCK_WAIT_SECONDS
#define PELMO_HELPER_LOCK_WAIT_SECONDS 120
#endif

namespace {

int report(const std::string& error) {
  std::fprintf(stderr, "pelmo-install-helper: %s\n", error.c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr, "usage: pelmo-install-helper install [--automatic] PACKAGE SIGNATURE\n"
                       "       pelmo-install-helper recover | starting | started\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  int next = 2;
  const bool automatic = command == "install" && argc > next && std::strcmp(argv[next], "--automatic") == 0;
  if (automatic) ++next;
  const int operands = argc - next;
  const bool known = (command == "install" && operands == 2) ||
                     ((command == "recover" || command == "starting" || command == "started") && operands == 0);
  if (!known) return usage();

  auto context = pelmo::update::helperContext(pelmo::update::helperPublicKey(), PELMO_HELPER_VERSION,
                                              std::chrono::seconds(PELMO_HELPER_START_WINDOW_SECONDS),
                                              std::chrono::seconds(PELMO_HELPER_LOCK_WAIT_SECONDS));
  if (!context) return report(context.error());
  pelmo::Result<void> done;
  if (command == "install") done = pelmo::update::helperInstall(*context, argv[next], argv[next + 1], automatic);
  else if (command == "recover") done = pelmo::update::helperRecover(*context);
  else if (command == "starting") done = pelmo::update::helperStarting(*context);
  else done = pelmo::update::helperStarted(*context);
  return done ? 0 : report(done.error());
}
