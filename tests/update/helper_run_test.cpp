// What the program makes of a run of the install helper, and the Spanish notice of each cause
// of a failed automatic update. The exit statuses of pkexec come from stand-ins of it on the
// search path, and from the real one, which cannot ask here (no polkit daemon runs).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <pelmo/update/auto_update.h>
#include <pelmo/update/deb_install.h>
#include <pelmo/update/installer.h>

#include "update_fixture.h"

namespace pelmo::update {
namespace {
namespace fs = std::filesystem;

TEST(HelperRun, EveryOutcomeHasItsOwnText) {
  const fs::path dir = update_e2e::makeTempDirectory("pelmo-helper-run-");
  const fs::path fake = dir / "pkexec";
  const fs::path helper = dir / "pelmo-install-helper";
  update_e2e::writeFile(helper, "#!/bin/sh\necho 'pelmo-install-helper: The package needs what this system does not have: libx1' >&2\nexit 1\n",
                        fs::perms(0755));
  struct Case {
    std::string pkexec;  // the stand-in's script; empty: the real pkexec
    std::string error;
  };
  const Case cases[] = {
      {"exit 126", std::string(kNotAuthorised)},
      {"exit 127", std::string(kCannotAuthorise)},
      {"exec \"$@\"", std::string(kHelperRefusedPrefix) + "The package needs what this system does not have: libx1"},
      {"kill -9 $$", std::string(kHelperRefusedPrefix) + "it ended with status 137 and gave no reason"},
      {"", std::string(kCannotAuthorise)},
  };
  const std::string path = std::getenv("PATH");
  for (const auto& c : cases) {
    if (!c.pkexec.empty()) update_e2e::writeFile(fake, "#!/bin/sh\n" + c.pkexec + "\n", fs::perms(0755));
    ::setenv("PATH", c.pkexec.empty() ? path.c_str() : (dir.string() + ":" + path).c_str(), 1);
    auto ran = runInstallHelper(helper, {"recover"}, true);
    ASSERT_FALSE(ran.ok()) << c.pkexec;
    EXPECT_EQ(ran.error(), c.error) << c.pkexec;
  }
  ::setenv("PATH", path.c_str(), 1);
  fs::remove_all(dir);
}

TEST(AutomaticUpdateNotices, EachCauseHasItsSpanishText) {
  struct Case {
    const char* version;
    std::string error;
    const char* text;
  };
  const Case cases[] = {
      {"1.1.0", std::string(kNotAuthorised),
       "Pelmo no pudo actualizarse: el sistema no dio permiso para instalar la versión 1.1.0 (se rechazó o se canceló la "
       "autorización). Se volverá a intentar más tarde."},
      {"1.1.0", std::string(kCannotAuthorise),
       "Pelmo no pudo actualizarse: el sistema no pudo pedir permiso para instalar la versión 1.1.0. Se volverá a "
       "intentar más tarde."},
      {"1.1.0", std::string(kHelperRefusedPrefix) + "dpkg could not install the package: dpkg: error processing x",
       "Pelmo no pudo actualizarse: el gestor de paquetes (dpkg) no pudo instalar la versión 1.1.0 (dpkg: error processing "
       "x). Se volverá a intentar más tarde."},
      {"1.1.0", std::string(kHelperRefusedPrefix) + "The package needs what this system does not have: libx1 (>= 2)",
       "Pelmo no pudo actualizarse: a este equipo le faltan paquetes que la versión 1.1.0 necesita: libx1 (>= 2). Se "
       "volverá a intentar más tarde."},
      {"1.1.0", std::string(kHelperRefusedPrefix) + "The package's version 1.1.0 is not newer than the installed 1.1.0",
       "Pelmo no pudo actualizarse: el instalador rechazó la versión 1.1.0 (The package's version 1.1.0 is not newer than "
       "the installed 1.1.0). Se volverá a intentar más tarde."},
      {"1.1.0", versionMismatchText("0.9.0", "1.1.0"),
       "Pelmo no pudo actualizarse: el paquete descargado no es la versión 1.1.0, la que anunció el servidor. Se volverá a "
       "intentar más tarde."},
      {"", "error sending request for url (https://updates.pelmo.app/x)",
       "Pelmo no pudo actualizarse: no se pudo consultar el servidor de actualizaciones (error sending request for url "
       "(https://updates.pelmo.app/x)). Se volverá a intentar más tarde."},
  };
  for (const auto& c : cases) {
    const host::WindowNotice notice = failedUpdateNotice(c.version, c.error);
    EXPECT_EQ(notice.id, "update");
    EXPECT_EQ(notice.text, c.text) << c.error;
  }
}

}  // namespace
}  // namespace pelmo::update
