#pragma once
// Helpers shared by the host's GUI tests.

#include <string>

#include <gtest/gtest.h>

#include <pelmo/testhttp/server.h>
#include <pelmo/testing/test_host.h>

namespace pelmo::testing {

// "http://localhost:<port>/" for a port on which nothing listens.
inline std::string unreachableOrigin() {
  return "http://localhost:" + std::to_string(pelmo::testhttp::closedPort()) + "/";
}

// The text of the first element matching `selector`, or null.
inline std::string textOf(TestHost& host, const std::string& selector) {
  auto text = host.evaluate("const e = document.querySelector(" + Json(selector).dump() +
                            "); return e ? e.textContent.trim() : null;");
  return text.ok() && text->is_string() ? text->get<std::string>() : std::string("<none>");
}

inline bool isVisible(TestHost& host, const std::string& selector) {
  auto shown = host.evaluate("const e = document.querySelector(" + Json(selector).dump() +
                             "); return !!e && getComputedStyle(e).display !== 'none';");
  return shown.ok() && shown->is_boolean() && shown->get<bool>();
}

}  // namespace pelmo::testing
