#pragma once
// Rewrites an ECMAScript regular expression (as URL patterns use it: the "v" flag) into ICU's
// regular-expression syntax, so that the two engines accept the same strings: "." excludes only
// the four ECMAScript line terminators, \d \w \s \b have their ASCII/ECMAScript meaning, "$" is
// the end of input, group names become ICU-safe names. Constructs ICU cannot express, and
// escapes ECMAScript's unicode mode refuses, are refused with an error text.

#include <string>
#include <string_view>
#include <vector>

#include <pelmo/support/result.h>

namespace pelmo::urlpattern::detail {

struct IcuRegexp {
  std::string source;                     // ICU syntax, UTF-8
  std::vector<int> unnamedCaptureGroups;  // ICU group numbers of the unnamed "(" groups, in order
};

Result<IcuRegexp> translateEcmaRegexp(std::string_view ecmaSource);

}  // namespace pelmo::urlpattern::detail
