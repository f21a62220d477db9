#pragma once
// Where a page request comes from: a local page (the packaged files on the private content
// scheme, or the configured content URL) or a remote page with its full URL.

#include <string>
#include <utility>

namespace pelmo::config {

struct Origin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url;  // the page's full URL when remote; empty when local

  static Origin local() { return Origin{Kind::Local, {}}; }
  static Origin remote(std::string url) { return Origin{Kind::Remote, std::move(url)}; }

  bool isLocal() const { return kind == Kind::Local; }
  bool operator==(const Origin&) const = default;
};

}  // namespace pelmo::config
