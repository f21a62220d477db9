#pragma once
// The files of the Debian package kept in packaging/debian, embedded when pelmo-release is
// built.

#include <string_view>

namespace pelmo::release::debian {

extern const std::string_view control;            // control.in, with {{...}} fields
extern const std::string_view changelog;          // changelog.in, with {{...}} fields
extern const std::string_view copyright;          // with {{homepage}}
extern const std::string_view lintian_overrides;
extern const std::string_view postinst;           // with {{bundle}}
extern const std::string_view postrm;

}  // namespace pelmo::release::debian
