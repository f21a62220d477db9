#include <cstdio>
#include <cstring>

#include <pelmo/program/run.h>

int main(int argc, char** argv) {
  // What the person supporting a shop asks first: which version, from which package.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", pelmo::program::versionLine().c_str());
    return 0;
  }
  pelmo::program::run();
}
