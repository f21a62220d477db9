/*
 * Checks the steps that turn a site folder into a compiled asset table: hashing script text for a
 * policy, rewriting HTML, packing a folder and generating C++ source. The HTML and folder tests
 * compute their expected hashes with cspSha256, so the digests pinned as literals in the first
 * test anchor the rest. The folder test reads fixtures from the source tree, while the generator
 * test works on hand-made PackedFile values.
 */
#include <pelmo/assetpack/assetpack.h>
#include <pelmo/assets/nonce_placeholders.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace pelmo::assetpack {
namespace {

// The leading space belongs to the inserted text, which goes directly after the tag name and
// before any attributes already there.
const std::string kNonce = " nonce=\"" + std::string(assets::kStyleNoncePlaceholder) + "\"";

// The results include the single quotes, because a policy source expression is written with them.
TEST(CspSha256, KnownDigests) {
  EXPECT_EQ(cspSha256(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(cspSha256("run()"), "'sha256-AvyuiL0SD1mVY3NNxR+V2uo+lhk6RMFrytWmRt6CrJQ='");
}

struct HtmlCase {
  std::string name;
  std::string input;
  std::string output;
  // Raw script texts in page order. An empty list means that prepareHtml must report no hashes at
  // all.
  std::vector<std::string> hashedScripts;
};

TEST(PrepareHtml, StylesGetThePlaceholderAndInlineScriptsAreHashed) {
  const std::vector<HtmlCase> cases = {
      {"plain style", "<style>a{}</style>", "<style" + kNonce + ">a{}</style>", {}},
      {"style with attributes", "<style media=\"x\">a{}</style>",
       "<style" + kNonce + " media=\"x\">a{}</style>", {}},
      {"upper case", "<STYLE>a{}</STYLE><SCRIPT>x()</SCRIPT>",
       "<STYLE" + kNonce + ">a{}</STYLE><SCRIPT>x()</SCRIPT>", {"x()"}},
      {"not a style tag", "<styles></styles><scripts>", "<styles></styles><scripts>", {}},
      {"exact script text", "<script>\n  go();\n</script>", "<script>\n  go();\n</script>",
       {"\n  go();\n"}},
      {"external script", "<script src=\"a.js\"></script><script type=module>m()</script>",
       "<script src=\"a.js\"></script><script type=module>m()</script>", {"m()"}},
      {"quoted > in attribute", "<script data-x=\"a>b\">q()</script>",
       "<script data-x=\"a>b\">q()</script>", {"q()"}},
      {"srcdoc is not src", "<script data-src=\"x\">k()</script>",
       "<script data-src=\"x\">k()</script>", {"k()"}},
      {"comments skipped", "<!-- <style></style><script>no()</script> --><script>yes()</script>",
       "<!-- <style></style><script>no()</script> --><script>yes()</script>", {"yes()"}},
      {"style text not scanned", "<style>/* <script>x</script> */</style>",
       "<style" + kNonce + ">/* <script>x</script> */</style>", {}},
      {"unclosed script", "<script>tail", "<script>tail", {"tail"}},
      {"unterminated tag", "<style", "<style", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PreparedHtml prepared = prepareHtml(c.input);
    EXPECT_EQ(prepared.text, c.output);
    // Comparing whole vectors pins order and count too, so an extra hash for an external or
    // commented-out script fails its case.
    std::vector<std::string> expected;
    for (const auto& script : c.hashedScripts) expected.push_back(cspSha256(script));
    EXPECT_EQ(prepared.scriptHashes, expected);
  }
}

TEST(PackFolder, KeysHashesAndCompressedContent) {
  auto files = packFolder(std::string(PELMO_SOURCE_DIR) + "/tests/content/fixtures/site");
  ASSERT_TRUE(files.ok()) << files.error();
  std::vector<std::string> keys;
  for (const auto& f : *files) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/about.html", "/app.mjs", "/data.json", "/image.svg",
                                            "/index.html", "/notes.txt", "/style.css",
                                            "/sub/index.html"}));
  // Positions follow the key list checked above: 4 is /index.html and 0 is /about.html.
  const auto& index = (*files)[4];
  EXPECT_EQ(index.scriptHashes, std::vector<std::string>{cspSha256("run()")});
  EXPECT_TRUE((*files)[0].scriptHashes.empty());

  // A missing folder must give a failed result, not an empty list of files.
  EXPECT_FALSE(packFolder("/nonexistent/folder").ok());
}

TEST(GenerateSource, DeclaresTheRequestedFunction) {
  std::vector<PackedFile> files = {{"/a \"q\".txt", {1, 2, 3}, {}},
                                   {"/p.html", {4}, {"'sha256-x'"}}};
  const std::string source = generateSource(files, {"my::ns", "myTable", "my/header.h"});
  EXPECT_NE(source.find("#include <my/header.h>"), std::string::npos);
  EXPECT_NE(source.find("namespace my::ns {"), std::string::npos);
  EXPECT_NE(source.find("const pelmo::assets::AssetTable& myTable() {"), std::string::npos);
  // The quote is expected as a three-digit octal escape. Octal escapes end after three digits, so
  // the q that follows cannot be absorbed into it.
  EXPECT_NE(source.find("\"/a \\042q\\042.txt\""), std::string::npos);
  EXPECT_NE(source.find("{\"/p.html\", pelmo::assets::CspHashKind::Script, \"'sha256-x'\"}"),
            std::string::npos);
}

}  // namespace
}  // namespace pelmo::assetpack
