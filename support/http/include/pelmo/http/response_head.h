#pragma once
// Reads the header lines of HTTP/1.x responses as a transfer delivers them, one line at a time.
// A status line starts a new response (an interim 1xx, a redirect), so at the end the parser
// holds the head of the last response only.

#include <string_view>

#include <pelmo/http/headers.h>

namespace pelmo::http {

class ResponseHeadParser {
 public:
  // One line, with or without its CR LF. Lines that are neither a status line, a header field,
  // a continuation nor the empty line are ignored.
  void feed(std::string_view line);

  // Status code from the last status line, 0 when none was seen.
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const Headers& headers() const { return headers_; }
  // Whether the empty line ending the last response's header section has been seen.
  bool complete() const { return complete_; }

 private:
  int status_ = 0;
  std::string reason_;
  Headers headers_;
  bool complete_ = false;
};

}  // namespace pelmo::http
