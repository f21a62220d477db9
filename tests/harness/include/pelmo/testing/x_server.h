#pragma once
// An X server of the test process's own (Xvfb), for tests that read what the screen shows. On
// the display the GUI tests share, the windows of the test processes running beside this one
// open over its window, and the pixels read there would be theirs.
//
//   class Screen : public ::testing::Environment {        // before anything opens the display
//     void SetUp() override { server = new PrivateXServer(1920, 1080); ASSERT_TRUE(server->running()); }
//   };

#include <optional>
#include <string>

#include <glib.h>

namespace pelmo::testing {

class PrivateXServer {
 public:
  // Starts Xvfb with one screen of width x height at 24 bits and points DISPLAY at it. The server
  // ends with the process (which may still use the display in its last moments), or with this
  // object once it is destroyed.
  PrivateXServer(int width, int height);
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool running() const { return !display_.empty(); }
  // Why it did not start.
  const std::string& error() const { return error_; }
  // ":<number>".
  const std::string& display() const { return display_; }

 private:
  GPid pid_ = 0;
  std::string display_;
  std::string error_;
  std::optional<std::string> previousDisplay_;
};

}  // namespace pelmo::testing
