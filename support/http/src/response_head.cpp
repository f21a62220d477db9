/*
 * Rebuilds a response head from single lines, with status_ and complete_ as its state: fields
 * count only between a status line and the blank line after it. A new status line discards what
 * the previous response left. Malformed lines are dropped without changing the state.
 */
#include <pelmo/http/response_head.h>

namespace pelmo::http {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void ResponseHeadParser::feed(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  if (line.empty()) {
    complete_ = status_ != 0;
    return;
  }
  // "HTTP/1.1 404 Not Found", "HTTP/2 200": version, space, three digits, optional phrase.
  if (line.substr(0, 5) == "HTTP/") {
    const auto space = line.find(' ');
    // "HTTP/2 200" has its space at 6 and size 10, exactly space + 4, so code[0] to code[2] exist.
    if (space == std::string_view::npos || line.size() < space + 4) return;
    std::string_view code = line.substr(space + 1, 3);
    if (!isDigit(code[0]) || !isDigit(code[1]) || !isDigit(code[2])) return;
    // Refuses a longer number such as "2000".
    if (line.size() > space + 4 && line[space + 4] != ' ') return;
    status_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    reason_ = line.size() > space + 5 ? std::string(trim(line.substr(space + 5))) : std::string();
    headers_.clear();
    complete_ = false;
    return;
  }
  if (status_ == 0 || complete_) return;  // trailers and stray lines
  if (isSpace(line.front())) {
    // An obsolete line folding continues the previous field's value.
    if (!headers_.empty()) {
      auto more = trim(line);
      if (!more.empty()) {
        if (!headers_.back().second.empty()) headers_.back().second += ' ';
        headers_.back().second += more;
      }
    }
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = line.substr(0, colon);
  // The name is not trimmed, so "Name : x" is dropped; the value keeps later colons because the
  // split is at the first.
  if (!isValidHeaderName(name)) return;
  headers_.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
}

}  // namespace pelmo::http
