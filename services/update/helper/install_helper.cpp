// pelmo-install-helper UNPACKED LOCATION
// Run through pkexec when the program may not replace its own bundle: swaps the unpacked
// bundle in for the installed one. Both paths arrive as separate arguments; nothing is
// interpreted by a shell.
#include <cstdio>

#include <pelmo/update/installer.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pelmo-install-helper UNPACKED LOCATION\n");
    return 2;
  }
  auto swapped = pelmo::update::privilegedSwap(argv[1], argv[2]);
  if (!swapped) {
    std::fprintf(stderr, "pelmo-install-helper: %s\n", swapped.error().c_str());
    return 1;
  }
  return 0;
}
