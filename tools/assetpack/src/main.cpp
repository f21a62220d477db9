// pelmo_assetpack: packs a folder into a C++ source that defines a compiled-in AssetTable.
//
//   pelmo_assetpack --input DIR --output FILE.cpp --namespace NS --function NAME [--include HEADER]
#include <pelmo/assetpack/assetpack.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kUsage =
    "usage: pelmo_assetpack --input DIR --output FILE.cpp --namespace NS --function NAME "
    "[--include HEADER]\n";

// Status 2 marks a wrong command line, 1 a failure while packing or writing. Printing kUsage with
// %s relies on the NUL that ends its string literal.
int usageError(const std::string& message) {
  std::fprintf(stderr, "pelmo_assetpack: %s\n%s", message.c_str(), kUsage.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  std::string output;
  pelmo::assetpack::SourceOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Every option takes a value, so this comes before the name is looked at: a lone last argument
    // is reported as lacking a value even when it is unknown. A repeated option keeps its last
    // value.
    if (i + 1 >= argc) return usageError("missing value for " + std::string(flag));
    const std::string value = argv[++i];
    if (flag == "--input") {
      input = value;
    } else if (flag == "--output") {
      output = value;
    } else if (flag == "--namespace") {
      options.nameSpace = value;
    } else if (flag == "--function") {
      options.functionName = value;
    } else if (flag == "--include") {
      options.includeHeader = value;
    } else {
      return usageError("unknown option " + std::string(flag));
    }
  }
  // An empty value counts as missing; --include alone may be left out.
  if (input.empty() || output.empty() || options.nameSpace.empty() || options.functionName.empty()) {
    return usageError("--input, --output, --namespace and --function are required");
  }

  auto files = pelmo::assetpack::packFolder(input);
  if (!files) {
    std::fprintf(stderr, "pelmo_assetpack: %s\n", files.error().c_str());
    return 1;
  }
  const std::string source = pelmo::assetpack::generateSource(*files, options);
  // Written beside the output and renamed over it, so that a failed write leaves the earlier
  // output whole.
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source;
    // Flushing brings out a late write error, such as a full disk, before the rename.
    if (!out.flush()) {
      std::fprintf(stderr, "pelmo_assetpack: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "pelmo_assetpack: cannot replace %s\n", output.c_str());
    return 1;
  }
  return 0;
}
