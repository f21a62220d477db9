/*
 * Copies a page to the output in one pass from left to right, adding nothing but the nonce
 * attribute to style start tags. prepareHtml drives the scan: startTagAt recognises a tag,
 * startTagEnd finds where it closes, hasAttribute tells inline scripts from external ones, and
 * cspSha256 turns inline text into a hash source. Script text is copied byte for byte, since a
 * browser hashes exactly what the page holds.
 */
#include <pelmo/assetpack/assetpack.h>

#include <pelmo/assets/nonce_placeholders.h>

#include <sodium.h>

#include <cctype>

namespace pelmo::assetpack {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// `prefix` must be lower case, as only the text is folded. `at` must not pass the end of `text`,
// or the unsigned subtraction wraps.
bool startsWithIgnoreCase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

std::size_t findIgnoreCase(std::string_view text, std::size_t from, std::string_view needle) {
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (startsWithIgnoreCase(text, i, needle)) return i;
  }
  return std::string_view::npos;
}

// Keeps longer names from matching: <styles> is no style tag, because an s follows the name.
bool isTagNameEnd(char c) {
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// "<name" at `at`, followed by the end of the tag name.
bool startTagAt(std::string_view html, std::size_t at, std::string_view name) {
  return html[at] == '<' && startsWithIgnoreCase(html, at + 1, name) &&
         at + 1 + name.size() < html.size() && isTagNameEnd(html[at + 1 + name.size()]);
}

// Index of the ">" closing the start tag that begins at `at`, quoted values skipped.
std::size_t startTagEnd(std::string_view html, std::size_t at) {
  // The open quote character, or 0 outside a value. In <script data-x="a>b"> the first > is passed
  // over and the last one returned.
  char quote = 0;
  for (std::size_t i = at; i < html.size(); ++i) {
    const char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Whether the attributes text of a start tag holds an attribute named `name`.
bool hasAttribute(std::string_view attributes, std::string_view name) {
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/'; };
  while (i < attributes.size()) {
    while (i < attributes.size() && blank(attributes[i])) ++i;
    const std::size_t nameStart = i;
    while (i < attributes.size() && !blank(attributes[i]) && attributes[i] != '=') ++i;
    // Whole names are compared, so data-src does not count as src. In ` defer src="a.js"` the
    // first pass reads defer and the second finds src.
    std::string attr(attributes.substr(nameStart, i - nameStart));
    for (char& c : attr) c = lower(c);
    if (!attr.empty() && attr == name) return true;
    while (i < attributes.size() && (attributes[i] == ' ' || attributes[i] == '\t')) ++i;
    if (i < attributes.size() && attributes[i] == '=') {
      ++i;
      while (i < attributes.size() && (attributes[i] == ' ' || attributes[i] == '\t')) ++i;
      if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
        const char quote = attributes[i++];
        while (i < attributes.size() && attributes[i] != quote) ++i;
        ++i;
      } else {
        while (i < attributes.size() && !blank(attributes[i])) ++i;
      }
    }
    if (i == nameStart) ++i;
  }
  return false;
}

}  // namespace

std::string cspSha256(std::string_view text) {
  // The 32-byte digest becomes 44 base64 characters, and the length macro also counts the ending
  // NUL.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(encoded) + "'";
}

PreparedHtml prepareHtml(std::string_view html) {
  const std::string nonceAttribute =
      " nonce=\"" + std::string(assets::kStyleNoncePlaceholder) + "\"";
  PreparedHtml out;
  out.text.reserve(html.size() + nonceAttribute.size());
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      out.text.push_back(html[i++]);
      continue;
    }
    // Tested before tags, so that a script inside a comment is not hashed. An unclosed comment
    // takes the rest of the page.
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      const std::size_t stop = end == std::string_view::npos ? html.size() : end + 3;
      out.text.append(html.substr(i, stop - i));
      i = stop;
      continue;
    }
    const bool script = startTagAt(html, i, "script");
    const bool style = !script && startTagAt(html, i, "style");
    if (!script && !style) {
      out.text.push_back(html[i++]);
      continue;
    }
    const std::string_view name = script ? "script" : "style";
    const std::size_t tagEnd = startTagEnd(html, i);
    if (tagEnd == std::string_view::npos) {
      out.text.append(html.substr(i));
      break;
    }
    // Jumping to the end tag keeps the content out of the scan: a style tag inside a script string
    // gets no nonce, which would make the script differ from its hash.
    const std::size_t close = findIgnoreCase(html, tagEnd + 1, script ? "</script" : "</style");
    const std::size_t contentEnd = close == std::string_view::npos ? html.size() : close;
    const std::string_view attributes = html.substr(i + 1 + name.size(), tagEnd - i - 1 - name.size());
    if (style) {
      out.text.append(html.substr(i, 1 + name.size()));
      out.text.append(nonceAttribute);
      out.text.append(html.substr(i + 1 + name.size(), contentEnd - i - 1 - name.size()));
    } else {
      if (!hasAttribute(attributes, "src")) {
        // For <script>go()</script> at i = 0, tagEnd is 7 and contentEnd 12, so the 4 characters
        // go() are hashed.
        out.scriptHashes.push_back(cspSha256(html.substr(tagEnd + 1, contentEnd - tagEnd - 1)));
      }
      out.text.append(html.substr(i, contentEnd - i));
    }
    // Goes on at the end tag; its slash keeps startTagAt from matching, so it is copied as plain
    // text.
    i = contentEnd;
  }
  return out;
}

}  // namespace pelmo::assetpack
