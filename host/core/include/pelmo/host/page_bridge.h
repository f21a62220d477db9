#pragma once
// The seam between the platform backend (window, web view, schemes, loop) and the page
// bridge (scripts, requests, dispatch, events, channels). The backend calls these on the
// main thread; it knows nothing of commands or permissions.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pelmo/host/events.h>
#include <pelmo/host/types.h>
#include <pelmo/host/webview.h>

namespace pelmo::host {

// A request of the page's "ipc" scheme, as the backend read it.
struct IpcRequest {
  std::string method;
  std::string uri;   // as the web view gives it (path still percent-encoded)
  Headers headers;
  Bytes body;        // empty when the request had none
};

struct IpcResponse {
  int status = 200;
  Headers headers;
  Bytes body;
};

// Called exactly once, from any thread; the backend finishes the request on the main loop.
using IpcReply = std::function<void(IpcResponse)>;

// The reply to one message of the message channel: UTF-8 text that the script which posted the
// message receives as a string. Main thread, at most once. A reply dropped unused answers that
// script with undefined. Empty where the backend's message channel carries no replies.
using ChannelReply = std::function<void(std::string)>;

class PageBridge {
 public:
  virtual ~PageBridge() = default;

  // Scripts for the main frame of `webview`, injected at document start in this order.
  virtual std::vector<std::string> documentStartScripts(const WebView& webview) = 0;

  // The script for the document that the main frame of `webview` is about to show at
  // `documentUrl` (the address of the response it will show), injected at its start after
  // those: the services' admitted scripts when the permission set admits that page for their
  // command, whatever its scheme, port or path; empty when there are none. The script checks
  // that the document starting is the one it was made for, and does nothing in any other.
  // The backend asks for every document before it starts and replaces the previous script.
  virtual std::string documentScript(const WebView& webview, std::string_view documentUrl) {
    (void)webview;
    (void)documentUrl;
    return {};
  }

  // A request of the "ipc" scheme. `webview` is null when the request's web view is gone.
  virtual void handleIpcRequest(std::shared_ptr<WebView> webview, IpcRequest request, IpcReply reply) = 0;

  // A message posted through the page global `ipc` (the web view's message channel), with
  // the reply that goes back to the posting script.
  virtual void handleChannelMessage(std::shared_ptr<WebView> webview, std::string text, ChannelReply reply) = 0;
  void handleChannelMessage(std::shared_ptr<WebView> webview, std::string text) {
    handleChannelMessage(std::move(webview), std::move(text), nullptr);
  }

  // Page events from native code.
  virtual void emit(std::string_view event, const Json& payload, const EventTarget& target) = 0;

  // The main frame of `webview` started a new document: page-side listeners are gone.
  virtual void pageLoadStarted(WebView& webview) { (void)webview; }
  // The web view was destroyed.
  virtual void webviewClosed(WebView& webview) { (void)webview; }
};

}  // namespace pelmo::host
