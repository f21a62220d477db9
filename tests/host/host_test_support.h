#pragma once
// Helpers shared by the host's GUI tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include <pelmo/testing/test_host.h>

namespace pelmo::testing {

// "http://localhost:<port>/" for a port on which nothing listens.
inline std::string unreachableOrigin() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return "http://localhost:" + std::to_string(ntohs(address.sin_port)) + "/";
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
