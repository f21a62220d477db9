// pelmo-command-reference: prints the command reference of docs/bridge.md, or with
// --write FILE puts it between the reference's marker lines of FILE.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <pelmo/reference/command_reference.h>

// Returns 2 for wrong arguments and 1 when the file cannot be read or lacks its markers.
int main(int argc, char** argv) {
  const std::string reference = pelmo::reference::markdownReference(pelmo::reference::pageCommands());
  if (argc == 1) {
    std::fputs(reference.c_str(), stdout);
    return 0;
  }
  if (argc != 3 || std::string(argv[1]) != "--write") {
    std::fprintf(stderr, "usage: %s [--write docs/bridge.md]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  // The whole document must be in memory before the output stream truncates the same file. Missing
  // markers return before that point, leaving the file as it was. Binary mode on both streams
  // keeps its line endings unchanged.
  const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto replaced = pelmo::reference::replaceReference(document, reference);
  if (!replaced) {
    std::fprintf(stderr, "%s: %s\n", argv[2], replaced.error().c_str());
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary | std::ios::trunc) << *replaced;
  return 0;
}
