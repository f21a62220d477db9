// pelmo-command-reference: prints the command reference of docs/bridge.md; with --write FILE
// puts it between the reference's marker lines of FILE; with --write-commands FILE writes the
// list of implemented commands (config/access/implemented-commands.txt).

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <pelmo/reference/command_reference.h>

namespace {

bool writeFile(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) std::fprintf(stderr, "cannot write %s\n", path);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const auto commands = pelmo::reference::pageCommands();
  const std::string reference = pelmo::reference::markdownReference(commands);
  if (argc == 1) {
    std::fputs(reference.c_str(), stdout);
    return 0;
  }
  const std::string option = argv[1];
  if (argc != 3 || (option != "--write" && option != "--write-commands")) {
    std::fprintf(stderr, "usage: %s [--write docs/bridge.md | --write-commands config/access/implemented-commands.txt]\n",
                 argv[0]);
    return 2;
  }
  if (option == "--write-commands") return writeFile(argv[2], pelmo::reference::implementedCommandList(commands)) ? 0 : 1;
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto replaced = pelmo::reference::replaceReference(document, reference);
  if (!replaced) {
    std::fprintf(stderr, "%s: %s\n", argv[2], replaced.error().c_str());
    return 1;
  }
  return writeFile(argv[2], *replaced) ? 0 : 1;
}
