#pragma once
// The pages a script may be installed on, as web-view URL patterns: those whose calls of one
// command the permission set admits. A grant the patterns cannot express exactly is left
// out, so a script never reaches a page that would be refused.

#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/access_policy.h>

#include "origin.h"

namespace pelmo::bridge {

std::vector<std::string> admittedPagePatterns(const config::AccessPolicy& policy, std::string_view identifier,
                                              std::string_view windowLabel, std::string_view webviewLabel,
                                              const OriginRules& local);

// The web-view pattern of a remote grant's URL pattern, or empty when it has none that
// covers exactly its pages (a protocol other than one literal, a port, credentials, search
// or hash constraints, groups or wildcards other than a trailing one of the path, or a whole
// host wildcard).
std::string webviewPatternOf(const urlpattern::UrlPattern& pattern);

}  // namespace pelmo::bridge
