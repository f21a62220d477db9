#include <pelmo/bridge/bridge.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <pelmo/bridge/args.h>
#include <pelmo/bridge/resources.h>
#include <pelmo/minisign/base64.h>
#include <pelmo/support/log.h>
#include <pelmo/support/log_text.h>
#include <pelmo/support/rate_limit.h>

#include "channel_store.h"
#include "dispatch.h"
#include "events.h"
#include "origin.h"
#include "request.h"
#include "scripts.h"
#include "trace.h"

namespace pelmo::bridge {

namespace {

// Requests dropped for a wrong key are left unanswered while their page lives: the newest of
// them are kept, and the backend finishes every one the bridge lets go (with an error), so a
// flood cannot grow memory, here or in the engine.
constexpr std::size_t kMaxUnansweredRequests = 256;
// Lines and records a page can cause: a few at once, then one a second, with the count of
// what was held back.
constexpr std::uint32_t kReportBurst = 5;
constexpr auto kReportPeriod = std::chrono::seconds(1);
// JSON bodies and messages larger than this are parsed on a worker.
constexpr std::size_t kMaxMainThreadJson = 256 * 1024;

// An empty content type leaves the Content-Type header out, as the bodiless preflight answer
// needs. Without the expose header, a page's cross-origin fetch could not read the reply status
// header. The reservation has room for the one header that callers append.
host::Headers corsHeaders(std::string contentType) {
  host::Headers headers;
  headers.reserve(4);
  if (!contentType.empty()) headers.emplace_back("Content-Type", std::move(contentType));
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  headers.emplace_back("Access-Control-Expose-Headers", std::string(kReplyStatusHeader));
  return headers;
}

// Used for requests turned away before dispatch; unlike a dispatched answer it carries no reply
// status header.
host::IpcResponse plainResponse(int status, std::string_view text) {
  host::IpcResponse response;
  response.status = status;
  response.headers = corsHeaders("text/plain");
  response.body.assign(text.begin(), text.end());
  return response;
}

// A length mismatch is recorded first and the loop still covers the whole expected key, reading
// zero past the end of a shorter one. Differences are only ORed in, so with "ab" against "abc" the
// initial 1 can never be cleared by later matches.
bool sameKey(std::string_view given, std::string_view expected) {
  // Constant time in the key's length: a page cannot learn the key by timing requests.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned char>(a ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

class Bridge final : public host::PageBridge {
 public:
  explicit Bridge(BridgeSetup setup)
      : setup_(std::move(setup)),
        scripts_(scriptSettings(setup_)),
        origins_(OriginRules{setup_.contentScheme, setup_.contentHost, setup_.contentUrl, setup_.customSchemes}) {
    // Null entries are skipped here and in the other loops over the services. When two services
    // share a name, the later one takes the commands, though the page scripts of both are still
    // installed.
    for (host::Service* service : setup_.services) {
      if (service) services_.insert_or_assign(service->name(), service);
    }
  }

  // A web view without a window gets an empty window label, and zoom hotkeys stay off unless
  // settings are found for that label and enable them.
  std::vector<std::string> documentStartScripts(const host::WebView& webview) override {
    std::string windowLabel;
    if (auto window = webview.window()) windowLabel = window->label();
    const config::WindowSettings* windowSettings = setup_.settings.window(windowLabel);
    bool zoom = windowSettings && windowSettings->zoomHotkeysEnabled;
    return scripts_.forWebview(windowLabel, webview.label(), zoom);
  }

  std::string documentScript(const host::WebView& webview, std::string_view documentUrl) override {
    if (!setup_.policy) return {};
    std::string windowLabel;
    if (auto window = webview.window()) windowLabel = window->label();
    // The same judgement as the page's calls get: its origin and the permission set.
    const config::Origin origin = origins_.classify(documentUrl);
    std::string admitted;
    for (host::Service* service : setup_.services) {
      if (!service) continue;
      for (auto& script : service->admittedPageScripts()) {
        if (config::admit(*setup_.policy, script.command, windowLabel, webview.label(), origin).admitted) {
          admitted += script.source;
          admitted += '\n';
        }
      }
    }
    if (admitted.empty()) return {};
    std::string_view document = documentUrl.substr(0, documentUrl.find('#'));
    // Only in the document it was decided for: another one (about:blank, a page the engine shows
    // without asking) keeps what the engine gives it.
    return "if (location.href.split('#')[0] === " + scriptString(document) + ") {\n" + admitted + "}\n";
  }

  // Checks run from cheap to costly: the preflight and a wrong method are answered without needing
  // a live web view. Everything else ends in continueIpcRequest, directly or by way of the worker.
  void handleIpcRequest(std::shared_ptr<host::WebView> webview, host::IpcRequest request, host::IpcReply reply) override {
    if (request.method == "OPTIONS") {
      host::IpcResponse response;
      response.headers = corsHeaders({});
      // The bridge's own request headers make the browser send this preflight for a cross-origin
      // call; if they were not allowed here, the POST would never be sent.
      response.headers.emplace_back("Access-Control-Allow-Headers", "*");
      reply(std::move(response));
      return;
    }
    if (request.method != "POST") {
      reply(plainResponse(405, "only POST and OPTIONS are allowed"));
      return;
    }
    if (!webview || !webview->alive()) {
      reply(plainResponse(500, "failed to acquire webview reference"));
      return;
    }
    // Reading a large JSON body would hold the main loop; it is parsed on a worker and the
    // request comes back here for dispatch.
    if (isLargeJson(request)) {
      // The request moves into the work and the web view and reply into the continuation, so
      // nothing refers to this stack frame once the function returns.
      offMainThread(
          [request = std::move(request)]() mutable { return parseIpcRequest(request); },
          [this, webview = std::move(webview), reply = std::move(reply)](Result<BridgeRequest> parsed) mutable {
            continueIpcRequest(std::move(webview), std::move(parsed), std::move(reply));
          });
      return;
    }
    continueIpcRequest(std::move(webview), parseIpcRequest(request), std::move(reply));
  }

  // A message from a dead web view is dropped without an answer. The document address is read
  // before any hand-over to the worker, so a navigation during parsing cannot change the page the
  // call is judged by.
  void handleChannelMessage(std::shared_ptr<host::WebView> webview, std::string text, host::ChannelReply reply) override {
    if (!webview || !webview->alive()) return;
    // The committed document's address, not the current one: while a navigation is under
    // way the old document still runs and its calls must be judged as its own.
    std::string url = webview->documentUrl();
    if (text.size() > kMaxMainThreadJson) {
      offMainThread(
          [text = std::move(text), url = std::move(url)]() mutable { return parseChannelMessage(text, std::move(url)); },
          [this, webview = std::move(webview), reply = std::move(reply)](Result<BridgeRequest> parsed) mutable {
            continueChannelMessage(std::move(webview), std::move(parsed), std::move(reply));
          });
      return;
    }
    continueChannelMessage(webview, parseChannelMessage(text, std::move(url)), std::move(reply));
  }

  // An invalid name from the host is dropped silently, since there is no caller to tell; the
  // page's own emit command gets an error text for the same case.
  void emit(std::string_view event, const host::Json& payload, const host::EventTarget& target) override {
    if (!isValidEventName(event)) return;
    deliverEvent(event, payload, target);
  }

  // What the old document registered, left unfetched or was still waiting for goes first. Then the
  // count moves on: a call made in document 1 and answered after this sees 2 and is not delivered
  // as a message reply. Resources are kept, as only closing the web view clears them.
  void pageLoadStarted(host::WebView& webview) override {
    listeners_.removeWebview(&webview);
    ChannelDataStore::instance().dropWebview(&webview);
    releaseUnanswered(&webview);
    std::lock_guard lock(documentsMutex_);
    ++documents_[&webview];
  }

  // Erasing the count matters because the map is keyed by address: a later web view at the same
  // address would otherwise inherit it.
  void webviewClosed(host::WebView& webview) override {
    releaseUnanswered(&webview);
    listeners_.removeWebview(&webview);
    ChannelDataStore::instance().dropWebview(&webview);
    webview.resources().clear();
    std::lock_guard lock(documentsMutex_);
    documents_.erase(&webview);
  }

 private:
  // A body of exactly 262144 bytes still counts as small. Bodies of other media types are handled
  // in place whatever their size.
  static bool isLargeJson(const host::IpcRequest& request) {
    if (request.body.size() <= kMaxMainThreadJson) return false;
    const std::string* type = host::findHeader(request.headers, "Content-Type");
    return type && mediaTypeEssence(*type) == "application/json";
  }

  // Runs `work` on the worker pool and `then` with its result on the main loop, unless the
  // bridge is gone by then. Without a pool both run here.
  template <typename Work, typename Then>
  void offMainThread(Work work, Then then) {
    // The pair is shared because the worker task, the posted task and the fallback below all need
    // it. The work must not use the bridge, which may be gone while it runs; only the continuation
    // is guarded.
    auto state = std::make_shared<std::pair<Work, Then>>(std::move(work), std::move(then));
    std::weak_ptr<bool> alive = alive_;
    host::App* app = setup_.app;
    bool spawned = app && app->spawn([state, alive, app] {
      auto result = std::make_shared<decltype(state->first())>(state->first());
      app->postToMain([state, alive, result]() mutable {
        // The check protects the continuation only as long as the bridge is destroyed on the main
        // loop's thread. If the bridge is gone, the continuation is dropped together with the
        // reply it holds.
        if (alive.lock()) state->second(std::move(*result));
      });
    });
    // This relies on spawn not running the task when it returns false; otherwise the call would be
    // handled twice.
    if (!spawned) state->second(state->first());
  }

  void continueIpcRequest(std::shared_ptr<host::WebView> webview, Result<BridgeRequest> parsed, host::IpcReply reply) {
    if (!parsed) {
      reply(plainResponse(500, parsed.error()));
      return;
    }
    auto shared = std::make_shared<host::IpcReply>(std::move(reply));
    Answer answer = [shared](bool ok, std::string_view contentType, host::Bytes body) {
      host::IpcResponse response;
      response.headers = corsHeaders(std::string(contentType));
      response.headers.emplace_back(std::string(kReplyStatusHeader), ok ? "ok" : "error");
      response.body = std::move(body);
      (*shared)(std::move(response));
    };
    dispatch(std::move(webview), std::move(*parsed), std::move(answer), shared, Transport::Ipc);
  }

  void continueChannelMessage(std::shared_ptr<host::WebView> webview, Result<BridgeRequest> parsed,
                              host::ChannelReply reply) {
    if (!parsed) {
      webview->evaluateScript("console.error(" + scriptString(parsed.error()) + ");");
      return;
    }
    Answer answer = channelAnswer(webview, parsed->callback, parsed->error, std::move(reply));
    dispatch(std::move(webview), std::move(*parsed), std::move(answer), nullptr, Transport::Channel);
  }

  // The answer to a message-channel call goes back on the main loop as the message's own reply,
  // or, where replies are evaluated or the page has started another document since (whose
  // runCallback then only warns of an unknown id), as an evaluated call of runCallback.
  Answer channelAnswer(const std::shared_ptr<host::WebView>& webview, std::uint32_t callback, std::uint32_t error,
                       host::ChannelReply reply) {
    // Clearing the reply is enough to send every answer of this call down the evaluated-script
    // path below.
    if (!setup_.transport.repliesByMessageReply) reply = nullptr;
    // Held weakly, so a handler that keeps its responder for long does not keep the web view
    // alive.
    std::weak_ptr<host::WebView> target = webview;
    std::weak_ptr<bool> alive = alive_;
    std::uint64_t document = documentOf(webview.get());
    std::thread::id mainThread = mainThread_;
    host::App* app = setup_.app;
    // The thread id and the app are copied into the closure because this outer part may run on any
    // thread after the bridge is gone. It must not read members; the captured bridge pointer is
    // used only inside deliver, after the alive check.
    return [this, alive, target, document, mainThread, app, callback, error, reply = std::move(reply)](
               bool ok, std::string_view contentType, host::Bytes body) mutable {
      bool json = contentType == "application/json";
      auto deliver = [this, alive, target, document, callback, error, ok, json, reply = std::move(reply),
                      body = std::move(body)]() mutable {
        if (!alive.lock()) return;
        auto page = target.lock();
        if (!page) return;
        // Both conditions count: a reply must exist, and the document that made the call must
        // still be the current one. A new document started in between raises the count and leads
        // to the script path.
        if (reply && documentOf(page.get()) == document) {
          reply(channelReplyText(*page, ok, json, std::move(body)));
          return;
        }
        std::string script = "window.__PELMO__.runCallback(";
        // One of the two page callbacks is called: the callback id for an ok answer, the error id
        // otherwise.
        script.append(std::to_string(ok ? callback : error)).append(",");
        appendValueScript(script, json, body, setup_.transport.evaluatedBytesAsBase64);
        script.append(");");
        page->evaluateScript(std::move(script));
      };
      // An answer given on the main thread is delivered within the responder's call, so a command
      // that resolves at once has been answered before dispatch returns.
      if (std::this_thread::get_id() == mainThread || !app) {
        deliver();
      } else {
        app->postToMain(std::move(deliver));
      }
    };
  }

  // The reply text the page transport reads: '1' or '0' (ok, error) and JSON text; '2' and the
  // base64 text of the bytes of an ok answer; or for an ok answer larger than the reply sizes,
  // '3' and the id under which it is kept for the channel-data command (unless the page cannot
  // fetch, its "ipc" scheme having failed).
  std::string channelReplyText(const host::WebView& page, bool ok, bool json, host::Bytes body) const {
    // A body exactly at its limit still goes inline, and errors stay inline at any size. For
    // example, an ok JSON body of 42 gives "142" and an error body of null gives "0null"; a large
    // answer stored under id 12 gives "312", where the first character is the form and the rest
    // the id.
    const auto& rules = setup_.transport;
    auto size = static_cast<std::int64_t>(body.size());
    if (ok && size > (json ? rules.replyJsonMax : rules.replyBytesMax) &&
        !ChannelDataStore::instance().schemeFailed(&page)) {
      return "3" + std::to_string(ChannelDataStore::instance().put(&page, ChannelData{json, std::move(body)}));
    }
    if (!json) return "2" + base64::encode(body);
    std::string text;
    text.reserve(body.size() + 1);
    text += ok ? '1' : '0';
    text.append(body.begin(), body.end());
    return text;
  }

  // A web view with no load recorded reads as 0, which no counted document has, because the first
  // load makes the count 1.
  std::uint64_t documentOf(const host::WebView* webview) {
    std::lock_guard lock(documentsMutex_);
    auto found = documents_.find(webview);
    return found == documents_.end() ? 0 : found->second;
  }

  // Static and fed from its parameter because it runs while the members are still being
  // initialised. Service page scripts are collected once, in registration order, so one that a
  // service adds later is not picked up.
  static ScriptSettings scriptSettings(const BridgeSetup& setup) {
    ScriptSettings settings;
    settings.invokeKey = setup.invokeKey;
    settings.osName = setup.osName;
    settings.fetchChannelDataCommand = std::string(kFetchChannelDataCommand);
    settings.freezePrototype = setup.settings.security.freezeObjectPrototype;
    settings.pathSeparator = setup.pathSeparator;
    settings.pathDelimiter = setup.pathDelimiter;
    settings.transport = setup.transport;
    for (host::Service* service : setup.services) {
      if (!service) continue;
      for (auto& script : service->pageScripts()) settings.serviceScripts.push_back(std::move(script));
    }
    return settings;
  }

  // The limit covers the requests of all web views together: the 257th pushes out the oldest,
  // whichever page sent it. The web view pointer serves only as a key for releaseUnanswered and is
  // not dereferenced.
  void keepUnanswered(const host::WebView* webview, std::shared_ptr<host::IpcReply> reply) {
    std::shared_ptr<host::IpcReply> released;
    {
      std::lock_guard lock(unansweredMutex_);
      unanswered_.emplace_back(webview, std::move(reply));
      if (unanswered_.size() > kMaxUnansweredRequests) {
        released = std::move(unanswered_.front().second);
        unanswered_.pop_front();
      }
    }
    // Released outside the lock: the backend finishes the request as its handle goes.
  }

  // The page that sent them is gone: nothing waits for these requests any more.
  void releaseUnanswered(const host::WebView* webview) {
    // Declared before the lock, so the handles collected here are destroyed after the mutex is
    // released. Finishing a request can then not run into this mutex.
    std::vector<std::shared_ptr<host::IpcReply>> released;
    {
      std::lock_guard lock(unansweredMutex_);
      for (auto it = unanswered_.begin(); it != unanswered_.end();) {
        if (it->first == webview) {
          released.push_back(std::move(it->second));
          it = unanswered_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // The count the rate limit held back is told when the page goes, not only with the next line.
    if (const std::uint64_t heldBack = wrongKeyReports_.takeDropped(); heldBack > 0) {
      // The count belongs to the bridge and not to one page, so a load in one web view also
      // reports what was held back for others.
      std::fprintf(stderr, "pelmo: dropped %llu more bridge requests because their invoke key did not match\n",
                   static_cast<unsigned long long>(heldBack));
      if (log::enabled(log::Level::Warning)) {
        log::warning("bridge requests refused: " + std::to_string(heldBack) + " more with a wrong invoke key");
      }
    }
  }

  // The standard-error line of a wrong key (never either key), and its support-log record.
  void reportWrongKey(std::uint64_t heldBack, std::string_view pageUrl) {
    std::string line = "pelmo: dropped a bridge request because its invoke key did not match";
    if (heldBack > 0) line += " (" + std::to_string(heldBack) + " more dropped since the last such line)";
    // Standard error gets the line at any log level; only the support-log record, which also names
    // the page, depends on the level.
    std::fprintf(stderr, "%s\n", line.c_str());
    if (log::enabled(log::Level::Warning)) {
      std::string record = "bridge request refused: wrong invoke key from " + log::printable(log::address(pageUrl));
      if (heldBack > 0) record += " (" + std::to_string(heldBack) + " more not recorded)";
      log::warning(record);
    }
  }

  // The level is tested before the rate limit is asked, so refusals that would not be logged
  // neither use up the burst nor add to the held-back count. Command and address come from the
  // page and pass through the printable filter first.
  void reportRefused(const std::string& command, std::string_view pageUrl) {
    if (!log::enabled(log::Level::Info)) return;
    auto heldBack = refusedReports_.admit();
    if (!heldBack) return;
    std::string record = "bridge call refused: " + log::printable(command, 100) + " from " +
                         log::printable(log::address(pageUrl));
    if (*heldBack > 0) record += " (" + std::to_string(*heldBack) + " more not recorded)";
    log::info(record);
  }

  void dispatch(std::shared_ptr<host::WebView> webview, BridgeRequest request, Answer answer,
                std::shared_ptr<host::IpcReply> pendingReply, Transport transport) {
    // 1. The invoke key: a mismatch is never answered.
    if (!sameKey(request.invokeKey, setup_.invokeKey)) {
      if (auto heldBack = wrongKeyReports_.admit()) reportWrongKey(*heldBack, request.pageUrl);
      if (pendingReply) keepUnanswered(webview.get(), std::move(pendingReply));
      return;
    }
    // Channel messages of this page go by evaluated scripts from now on (the page cannot fetch).
    if (request.schemeBlocked) ChannelDataStore::instance().markSchemeFailed(webview.get());

    // The bridge's own channel-data fetch is admitted for every page that holds the key.
    if (request.command == kFetchChannelDataCommand) {
      fetchChannelData(*webview, request.headers, answer);
      return;
    }
    Route route = splitCommand(request.command);

    // 2. and 3. Origin and permission check.
    config::Origin origin = origins_.classify(request.pageUrl);
    std::string windowLabel;
    if (auto window = webview->window()) windowLabel = window->label();
    std::vector<config::CommandGrant> grants;
    if (setup_.policy) grants = resolveGrants(*setup_.policy, request.command, windowLabel, webview->label(), origin);
    const bool callAdmitted =
        admitted(route.service, origin, !grants.empty(), setup_.policy && setup_.policy->definesProgramCommands());
    if (setup_.trace) {
      answer = tracedAnswer(std::move(answer),
                            std::make_shared<const TracedCall>(
                                windowLabel, request.pageUrl, origin.isLocal(), request.command, transport,
                                admissionText(setup_.policy.get(), request.command, windowLabel, webview->label(),
                                              origin, request.pageUrl, grants, callAdmitted)));
    }
    host::Responder responder = respondWith(std::make_shared<const Answer>(std::move(answer)));

    // 5. Admission.
    if (!callAdmitted) {
      reportRefused(request.command, request.pageUrl);
      responder.reject("Command " + request.command + " not allowed by ACL");
      return;
    }

    // 6. Route.
    host::Invocation call;
    call.identifier = std::move(request.command);
    call.command = std::move(route.command);
    call.payload = std::move(request.payload);
    call.headers = std::move(request.headers);
    call.webview = std::move(webview);
    call.pageUrl = std::move(request.pageUrl);
    call.origin = std::move(origin);
    call.grants = std::move(grants);
    call.responder = responder;
    call.app = setup_.app;

    bool handled = false;
    if (route.service) {
      handled = handleServiceCommand(*route.service, call);
    } else if (setup_.commandHandler) {
      handled = setup_.commandHandler(call);
    }
    if (!handled) responder.reject("Command " + notFoundName(call, route) + " not found");
  }

  static Answer tracedAnswer(Answer answer, std::shared_ptr<const TracedCall> trace) {
    return [answer = std::move(answer), trace = std::move(trace)](bool ok, std::string_view contentType,
                                                                  host::Bytes body) {
      trace->answered(ok);
      answer(ok, contentType, std::move(body));
    };
  }

  static std::string notFoundName(const host::Invocation& call, const Route& route) {
    return route.service ? call.command : call.identifier;
  }

  // The built-in names are tested first and are final: a registered service named "event" would
  // never be reached, not even for a command that the built-in one does not know.
  bool handleServiceCommand(const std::string& service, host::Invocation& call) {
    if (service == "event") return handleEventCommand(call);
    if (service == "resources") return handleResourcesCommand(call);
    if (service == "webview") return handleWebviewCommand(call);
    auto found = services_.find(service);
    if (found == services_.end()) return false;
    return found->second->handle(call);
  }

  bool handleEventCommand(host::Invocation& call) {
    const std::string& command = call.command;
    // Unknown commands leave before any argument is read, so the page gets the "not found" error
    // and not one about arguments.
    if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") return false;
    const host::Responder& responder = call.responder;

    auto event = readArg<std::string>(call, "event");
    if (!event) return responder.reject(event.error()), true;
    if (!isValidEventName(*event)) return responder.reject(argumentError(call, "event", kEventNameError)), true;

    if (command == "listen") {
      auto target = readEventTarget(call);
      if (!target) return responder.reject(target.error()), true;
      auto handler = readArg<std::uint32_t>(call, "handler");
      if (!handler) return responder.reject(handler.error()), true;
      // The listener is registered first because the page script needs the id it yields; the page
      // gets the same id as the answer, after the script has been issued.
      std::uint32_t eventId = listeners_.add(*event, *target, *handler, call.webview);
      call.webview->evaluateScript(listenScript(*event, eventId, *target, *handler));
      responder.resolve(eventId);
      return true;
    }
    if (command == "unlisten") {
      auto eventId = readArg<std::uint32_t>(call, "eventId");
      if (!eventId) return responder.reject(eventId.error()), true;
      // Whether the id was known is not checked: the page script still runs and the call resolves
      // with null.
      listeners_.remove(*event, *eventId, call.webview.get());
      call.webview->evaluateScript(unlistenScript(*event, *eventId));
      responder.resolve(nullptr);
      return true;
    }
    // Plain emit uses this default target; only emit_to reads one from the call.
    host::EventTarget target;
    if (command == "emit_to") {
      auto parsedTarget = readEventTarget(call);
      if (!parsedTarget) return responder.reject(parsedTarget.error()), true;
      target = std::move(*parsedTarget);
    }
    auto payload = readOptionalArg<host::Json>(call, "payload");
    if (!payload) return responder.reject(payload.error()), true;
    // A missing payload reaches the listeners as null.
    deliverEvent(*event, payload->value_or(nullptr), target);
    responder.resolve(nullptr);
    return true;
  }

  // The two failures differ: readArg's error already carries the argument frame, while
  // parseEventTarget gives a bare cause that is framed here.
  static Result<host::EventTarget> readEventTarget(const host::Invocation& call) {
    auto value = readArg<host::Json>(call, "target");
    if (!value) return fail(value.error());
    auto target = parseEventTarget(*value);
    if (!target) return fail(argumentError(call, "target", target.error()));
    return target;
  }

  void deliverEvent(std::string_view event, const host::Json& payload, const host::EventTarget& target) {
    auto deliveries = listeners_.collect(event, target);
    if (deliveries.empty()) return;
    // The payload is turned into text once, after the check that somebody listens, and shared by
    // all deliveries. Each delivery is one function call that carries all of its event ids.
    const std::string payloadText = scriptJson(payload);
    for (auto& delivery : deliveries) {
      delivery.webview->callFunction(kDeliveryFunction, deliveryArguments(event, payloadText, delivery.eventIds));
    }
  }

  bool handleResourcesCommand(host::Invocation& call) {
    if (call.command != "close") return false;
    auto rid = readArg<host::ResourceId>(call, "rid");
    if (!rid) return call.responder.reject(rid.error()), true;
    host::ResourceTable* table = findResourceTable(call, *rid);
    // Taking the resource removes it from its table, so closing the same id twice gives the
    // invalid-id error the second time. The object itself lives on while other owners hold it;
    // this reference goes on return, after the answer.
    std::shared_ptr<host::Resource> released = table ? table->take(*rid) : nullptr;
    if (!released) return call.responder.reject(invalidResourceText(*rid)), true;
    call.responder.resolve(nullptr);
    return true;
  }

  bool handleWebviewCommand(host::Invocation& call) {
    if (call.command != "print") return false;
    call.webview->print();
    // The answer only says that the print call was made; no outcome is read from it.
    call.responder.resolve(nullptr);
    return true;
  }

  // The id is looked up together with the calling web view. A malformed id and an unknown one give
  // the same error text, and errors are sent as JSON strings. The content type tells the page
  // whether the stored body is JSON or bytes.
  static void fetchChannelData(host::WebView& webview, const host::Headers& headers, const Answer& answer) {
    auto reject = [&](std::string_view text) {
      std::string body = scriptString(text);
      answer(false, "application/json", host::Bytes(body.begin(), body.end()));
    };
    const std::string* idText = host::findHeader(headers, kChannelIdHeader);
    if (!idText) return reject("missing channel id header");
    std::uint32_t id = 0;
    std::optional<ChannelData> data;
    if (parseU32(*idText, id)) data = ChannelDataStore::instance().take(&webview, id);
    if (!data) return reject("data not found");
    answer(true, data->json ? "application/json" : "application/octet-stream", std::move(data->body));
  }

  // The only strong reference; closures hold weak ones, which expire when the bridge is destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The bridge is made on the main thread, which runs the loop.
  std::thread::id mainThread_ = std::this_thread::get_id();
  // Has to stay declared before scripts_ and origins_, whose initialisers read it.
  BridgeSetup setup_;
  ScriptSet scripts_;
  OriginClassifier origins_;
  ListenerRegistry listeners_;
  // Not owned: the services have to outlive the bridge.
  std::unordered_map<std::string, host::Service*> services_;
  std::mutex unansweredMutex_;
  // Oldest first, so the front is the one to let go when the limit is passed.
  std::deque<std::pair<const host::WebView*, std::shared_ptr<host::IpcReply>>> unanswered_;
  log::RateLimit wrongKeyReports_{kReportBurst, kReportPeriod};
  log::RateLimit refusedReports_{kReportBurst, kReportPeriod};
  // Documents started per web view: an answer for an earlier document is not its reply.
  std::mutex documentsMutex_;
  std::unordered_map<const host::WebView*, std::uint64_t> documents_;
};

}  // namespace

// Has to be called on the thread that runs the loop, because the constructor records the calling
// thread and answers given on it are delivered directly instead of being posted.
std::unique_ptr<host::PageBridge> makePageBridge(BridgeSetup setup) { return std::make_unique<Bridge>(std::move(setup)); }

}  // namespace pelmo::bridge
