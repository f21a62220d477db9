// The start page in a real web view, served through the content scheme: its policy lets the
// hashed script and the nonced style run, and its connection check leads to the offline panel
// or to the web application.
#include <pelmo/assets/packaged.h>
#include <pelmo/config/app_settings.h>
#include <pelmo/config/build_settings.h>
#include <pelmo/host/content_scheme.h>
#include <pelmo/testhttp/server.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>


#include <chrono>
#include <functional>
#include <optional>

namespace pelmo::host {
namespace {

using Clock = std::chrono::steady_clock;

// Builds the string from pointer and length, so zero bytes in the data do not cut it short.
std::string text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

struct SchemeState {
  const assets::AssetTable* table = &assets::packagedAssets();
  config::SecuritySettings security = config::buildAppConfig().settings.security;
  std::string webApplication;  // the origin the start page is served with
};

void serveContent(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<SchemeState*>(data);
  ContentResponse response =
      handleContentRequest(ContentRequest{webkit_uri_scheme_request_get_uri(request)}, *state->table,
                           state->security, kContentRoot, entropy::systemSource(), state->webApplication);
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(reply, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
}

class StartPageGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init(nullptr, nullptr);
    context_ = webkit_web_context_new_ephemeral();
    // The callback keeps the address of the static scheme_, so load() can switch tables later
    // without registering again.
    webkit_web_context_register_uri_scheme(context_, std::string(kContentScheme).c_str(), serveContent,
                                           &scheme_, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kContentScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, std::string(kContentScheme).c_str());
  }

  void SetUp() override {
    // An offscreen window lets the view be realised and laid out without appearing on the desktop.
    window_ = gtk_offscreen_window_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }

  void TearDown() override {
    // Destroying the window also destroys the view inside it. The short run of the main loop then
    // lets pending work finish before the next test.
    gtk_widget_destroy(window_);
    iterate(std::chrono::milliseconds(50));
  }

  // The packaged start page, served with `origin` as its web application.
  void load(const std::string& origin) {
    scheme_.webApplication = origin;
    webkit_web_view_load_uri(view_, std::string(kContentRoot).c_str());
  }

  static void iterate(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
      // FALSE makes the iteration return at once when nothing is pending, so the loop ends on time
      // even without events; the sleep keeps it from spinning.
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
  }

  // Runs `script` in the page and returns its value as text (nullopt on a script error).
  std::optional<std::string> evaluate(const std::string& script) {
    struct Outcome {
      bool done = false;
      std::optional<std::string> value;
    } outcome;
    // This call returns immediately. The callback runs later from the main loop below and fills
    // outcome, which turns the asynchronous call into a blocking one.
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          // A null value means the script failed: value stays nullopt, but done is still set so
          // that the wait ends.
          if (value != nullptr) {
            char* str = jsc_value_to_string(value);
            out->value = str;
            g_free(str);
            g_object_unref(value);
          }
          out->done = true;
        },
        &outcome);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!outcome.done && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    return outcome.value;
  }

  // Polls `script` until it yields `expected`; returns the time it took.
  std::optional<std::chrono::milliseconds> waitFor(const std::string& script, const std::string& expected,
                                                   std::chrono::seconds limit) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
      // A script error gives nullopt, which never equals the expected text, so polling simply goes
      // on while the page or an element it names does not exist yet.
      if (evaluate(script) == expected) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      }
      iterate(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  std::string uri() const {
    // The view has no URI until something is loaded, and a std::string cannot be built from a null
    // pointer.
    const char* current = webkit_web_view_get_uri(view_);
    return current != nullptr ? current : "";
  }

  // Static because SetUpTestSuite runs without a fixture object.
  static inline WebKitWebContext* context_ = nullptr;
  static inline SchemeState scheme_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// Joins the panel's display, the loader's display and the status text. "block|none|" means the
// panel is up, the loader hidden and the status empty; "none|block|Conectando..." means an attempt
// is running. It reads inline styles, so it shows what has been set on the elements themselves and
// not what the style sheet says.
constexpr const char* kOfflineShown =
    "document.getElementById('offline').style.display + '|' + "
    "document.getElementById('loader').style.display + '|' + "
    "document.getElementById('status').textContent";

TEST_F(StartPageGuiTest, UnreachableOriginShowsOfflinePanelAndRetryConnectsAgain) {
  const std::string origin = "http://localhost:" + std::to_string(testhttp::closedPort());
  load(origin);
  ASSERT_TRUE(waitFor("String(window.__PRODUCTION_URL__)", origin, std::chrono::seconds(10)));
  const auto loadedAt = Clock::now();

  EXPECT_EQ(evaluate("document.getElementById('status').textContent"), "Conectando...");
  // The nonced <style> applies.
  EXPECT_EQ(evaluate("getComputedStyle(document.body).backgroundColor"), "rgb(10, 10, 10)");
  EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('offline')).display"), "none");
  // The policy's hash and nonce make 'unsafe-inline' void: handler attributes do not run.
  EXPECT_EQ(evaluate("(() => { const b = document.createElement('button');"
                     " b.setAttribute('onclick', 'window.inlineRan = true');"
                     " document.body.appendChild(b); b.click(); b.remove();"
                     " return String(window.inlineRan === true); })()"),
            "false");

  ASSERT_TRUE(waitFor(kOfflineShown, "block|none|", std::chrono::seconds(10)));
  const auto shownAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - loadedAt);
  EXPECT_GE(shownAfter.count(), 1000);

  EXPECT_EQ(evaluate("document.getElementById('retry').click(); " + std::string(kOfflineShown)),
            "none|block|Conectando...");
  EXPECT_TRUE(waitFor(kOfflineShown, "block|none|", std::chrono::seconds(10)));
  EXPECT_EQ(uri(), std::string(kContentRoot));
}

TEST_F(StartPageGuiTest, ReachableOriginLoadsTheApplication) {
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      server, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
        static const char kBody[] = "<!DOCTYPE html><title>web app</title><p>app</p>";
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kBody, sizeof kBody - 1);
      },
      nullptr, nullptr);
  ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
  GSList* uris = soup_server_get_uris(server);
  const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  const std::string origin = "http://localhost:" + std::to_string(port);
  load(origin);
  EXPECT_TRUE(waitFor("document.getElementById('status').textContent", "Cargando aplicacion...",
                      std::chrono::seconds(10)));
  const auto start = Clock::now();
  while (uri() != origin + "/" && Clock::now() - start < std::chrono::seconds(10)) {
    iterate(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(uri(), origin + "/");
  EXPECT_TRUE(waitFor("document.title", "web app", std::chrono::seconds(10)));
  g_object_unref(server);
}

}  // namespace
}  // namespace pelmo::host
