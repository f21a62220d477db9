#pragma once
// What the services' GUI tests share: a test host running the real services in the program's
// order (with the shell's system opener replaced by a stub that records what it was given),
// local fixture pages packed like the program's own (never part of the shipped bundle), a
// remote page from a loopback server, and finding and answering the dialogs on screen.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pelmo/config/target.h>
#include <pelmo/host/builder.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/testing/test_host.h>

#include "test_files.h"

namespace pelmo::services_test {

using Json = host::Json;
using pelmo::testing::TestHost;

// Builds a host with the services; the system opener appends each text it gets, one a line,
// to opened().
class ServicesHost {
 public:
  // Null: the product's permission set.
  explicit ServicesHost(std::shared_ptr<const config::AccessPolicy> policy = nullptr);
  TestHost& host() { return *host_; }
  testhttp::Server& server() { return server_; }
  std::string remoteUrl(const std::string& path) const { return server_.baseUrl() + path; }
  std::string opened() const;
  // The host's own dialog service, for calls made without a page.
  host::Service& dialogService() { return *dialog_; }

  // Runs `body` without awaiting what it leaves in window.pending (a promise).
  void start(const std::string& body);
  Result<Json> pending();

 private:
  pelmo::testing::TempDir stubs_;
  config::TargetConstants target_ = config::kLinuxTarget;
  std::string opener_;
  testhttp::Server server_;
  host::Service* dialog_ = nullptr;
  std::unique_ptr<TestHost> host_;
};

// Values compared without regard to member order (the harness keeps the page's order).
inline nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }
inline nlohmann::json unordered(const char* text) { return nlohmann::json::parse(text); }

// Destroys every dialog of `parent` (a test that failed may leave one open).
void closeDialogs(GtkWindow* parent);

// The first visible dialog transient for `parent`, waited for; nullptr when none came.
GtkWidget* waitForDialog(TestHost& host, GtkWindow* parent);
// Waits until no dialog of `parent` is left.
bool waitForNoDialog(TestHost& host, GtkWindow* parent);
// The dialog's action buttons in order, and pressing one by its label.
std::vector<GtkButton*> actionButtons(GtkWidget* dialog);
bool press(GtkWidget* dialog, const std::string& label);
// The message of a box (its scrolling body) and its heading.
std::string messageText(GtkWidget* dialog);
std::string messageHeading(GtkWidget* dialog);
GtkTextView* messageBody(GtkWidget* dialog);
GtkWidget* findNamed(GtkWidget* widget, const char* name);

}  // namespace pelmo::services_test
