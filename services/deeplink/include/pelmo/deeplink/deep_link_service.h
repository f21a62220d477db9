#pragma once
// The service "deep-link". Each links-opened notification of the host (a start of the program
// with links on its command line, this one's or a second start's) is emitted to every page
// as "deep-link://new-url" with the links' texts, and then stored as the current links, which
// "get_current" answers (null before the first delivery). "register", "unregister" and
// "is_registered" are registered; the permission set admits none of them.
//
// There is no Linux counterpart of macOS's continue-user-activity hand-over (web pages handed
// to an application for its associated domains), so nothing is built for it.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pelmo/host/command_table.h>
#include <pelmo/url/url.h>

namespace pelmo::deeplink {

inline constexpr const char* kServiceName = "deep-link";
inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

class DeepLinkService final : public host::TableService {
 public:
  DeepLinkService();

  std::string name() const override { return kServiceName; }
  // Reads {"desktop": {"schemes": [...]}} and listens for the host's links.
  Result<void> initialise(host::App& app, const host::Json* section) override;

  // The schemes of the "desktop" settings; on Linux the installed desktop entry declares
  // them, nothing at run time registers or filters by them.
  const std::vector<std::string>& schemes() const { return schemes_; }
  // Main thread: the event first, then the links are stored.
  void deliver(const std::vector<url::Url>& links);
  // Any thread.
  std::optional<std::vector<std::string>> currentLinks() const;

 private:
  void registerScheme(host::Invocation& call);
  void isRegistered(host::Invocation& call);

  host::App* app_ = nullptr;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<url::Url>> currentLinks_;
};

}  // namespace pelmo::deeplink
