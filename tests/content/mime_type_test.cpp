/*
 * Checks how a file gets its MIME type, by name alone through mimeTypeFromExtension and by name
 * and content through contentMimeType. The second falls back to the extension table when the
 * content settles nothing, so the first test pins the answers that the second relies on. The PNG
 * sample comes from the packaged assets; the other samples are written inline.
 */
#include <pelmo/assetpack/assetpack.h>
#include <pelmo/assets/packaged.h>
#include <pelmo/host/content_scheme.h>

#include <gtest/gtest.h>

namespace pelmo::host {
namespace {

TEST(MimeTypeFromExtension, Table) {
  // The text after the last dot decides, and case matters: a.tar.css is CSS but a.CSS is unknown.
  // An unknown or absent extension gives text/html, even for a.png. In dir.d/file the dot belongs
  // to the folder and must not count.
  const std::pair<const char*, const char*> cases[] = {
      {"a.css", "text/css"},       {"a.less", "text/css"},
      {"a.sass", "text/css"},      {"a.styl", "text/css"},
      {"a.csv", "text/csv"},       {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"a.js", "text/javascript"}, {"a.mjs", "text/javascript"},
      {"a.json", "application/json"}, {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},      {"a.bin", "application/octet-stream"},
      {"a.rtf", "application/rtf"}, {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},     {"a.png", "text/html"},
      {"noextension", "text/html"}, {"", "text/html"},
      {"dir.d/file", "text/html"}, {"a.tar.css", "text/css"},
      {"a.CSS", "text/html"},      {"trailingdot.", "text/html"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mimeTypeFromExtension(path), type) << path;
}

// The span borrows the characters, so the text has to outlive it.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Signatures win over the extension, except for .svg; plain text, unknown data and libmagic's
// language guesses fall back to the table.
TEST(ContentMimeType, SniffedOrFromTable) {
  const std::string html = "<!DOCTYPE html>\n<html><head><title>x</title></head><body></body></html>\n";
  const std::string svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n";
  const auto icon = assets::packagedAssets().get("/app-icon.png");
  const std::string png(icon->begin(), icon->end());
  const std::string cSource = "#include <stdio.h>\nint main(void) { printf(\"x\"); return 0; }\n";
  // The same HTML sample appears under two names to separate the rules: as page.js it is
  // text/html, as image.svg it stays image/svg+xml. Empty content gives nothing to sniff, so
  // empty.css gets its type from the name.
  const std::pair<std::pair<std::string_view, std::string>, std::string_view> cases[] = {
      {{"page.js", html}, "text/html"},
      {{"image.svg", svg}, "image/svg+xml"},
      {{"image.svg", html}, "image/svg+xml"},
      {{"icon.bin", png}, "image/png"},
      {{"style.css", "body { margin: 0 }\n"}, "text/css"},
      {{"notes.txt", "just words\n"}, "text/plain"},
      {{"app.js", "const x = 1;\n"}, "text/javascript"},
      {{"app.js", cSource}, "text/javascript"},
      {{"empty.css", ""}, "text/css"},
      {{"blob.json", std::string("\x01\x02\x03\xfe", 4)}, "application/json"},
  };
  for (const auto& [input, type] : cases) {
    EXPECT_EQ(contentMimeType(input.first, bytes(input.second)), type) << input.first;
  }
}

}  // namespace
}  // namespace pelmo::host
