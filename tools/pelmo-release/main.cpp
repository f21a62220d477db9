#include <cstring>
#include <iostream>

#include "release_commands.h"

namespace {

constexpr const char* kUsage = R"(usage: pelmo-release COMMAND ...

  pack [--version VERSION] [--sign SECRET_KEY_FILE] BUNDLE_DIR PACKAGE
      BUNDLE_DIR is what `cmake --install BUILD --prefix BUNDLE_DIR` lays out. PACKAGE ending
      in .tar.gz: the "app" update package (gzip tar), with the bundle marker added beside the
      executable when it is missing. PACKAGE ending in .deb: the Debian package of VERSION
      (by default this build's), the bundle under /opt/pelmo with the program marked as kind
      "deb", its share/ under /usr/share. --sign also writes PACKAGE.minisig as `sign` does.
  keygen PUBLIC_KEY_FILE SECRET_KEY_FILE
      Makes a minisign key pair (unencrypted secret key, as `minisign -G -W`).
  sign [--with-minisign] [--legacy] [--trusted-comment TEXT] SECRET_KEY_FILE PACKAGE
      Writes PACKAGE.minisig and prints its base64 text, the form the manifest carries.
      --with-minisign signs with the minisign tool instead.
  verify PUBKEY SIGNATURE PACKAGE
      Checks the package as the program does. PUBKEY and SIGNATURE are base64 texts as the
      program receives them, or @FILE: the key or signature file as keygen and sign write
      them, or a file holding its base64 text. Exit status 0 only for a good signature.
  unpack PACKAGE NEW_DIR
      Extracts the package into a new directory exactly as the installer does.
  manifest --version VERSION [--notes TEXT] [--pub-date RFC3339] [--rollout SHARE] PACKAGE...
      Prints the release manifest. Each PACKAGE is --app URL@SIGFILE (linux-x86_64-app),
      --deb URL@SIGFILE (linux-x86_64-deb) or --platform KEY=URL@SIGFILE; SIGFILE is the
      package's .minisig file. Warns of keys no updater asks for and of non-https URLs.
      --rollout: the share of machines (0 to 100) that take the release automatically,
      the same machines first each time; 0 stops a release already out.
)";

}  // namespace

int main(int argc, char** argv) {
  // The argument count is tested first because argv[1] is a null pointer when no argument was
  // given, and strcmp must not receive it.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    (argc < 2 ? std::cerr : std::cout) << kUsage;
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  // The check above guarantees argc is at least 2, so the range is valid; with the command alone
  // it is empty.
  const pelmo::release::Args args(argv + 2, argv + argc);
  using Command = int (*)(const pelmo::release::Args&, std::ostream&, std::ostream&);
  const std::pair<const char*, Command> commands[] = {
      {"pack", pelmo::release::pack},       {"keygen", pelmo::release::keygen},
      {"sign", pelmo::release::sign},       {"verify", pelmo::release::verify},
      {"unpack", pelmo::release::unpack},   {"manifest", pelmo::release::manifest},
  };
  for (const auto& [name, run] : commands) {
    if (command == name) return run(args, std::cout, std::cerr);
  }
  std::cerr << "pelmo-release: unknown command `" << command << "`\n" << kUsage;
  return 2;
}
