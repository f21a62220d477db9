#include <memory>
#include <pthread.h>
#include <thread>

#include <pelmo/host/app.h>
#include <pelmo/host/content_scheme.h>
#include <pelmo/program/run.h>

namespace pelmo::program {
namespace {

// The redirect leads the window away from a packaged page (the start page, in whichever of its
// states) only. A page the window has already reached by then, the web application the start
// page led it to a moment earlier on a loaded machine or one a WebDriver session opened, is
// left alone: it defines no __PRODUCTION_URL__, so the redirect would send it to the public
// website.
std::string startPageRedirectScript(std::string_view publicWebsite) {
  return "if (window.location.protocol === '" + std::string(host::kContentScheme) + ":') " +
         redirectScript(publicWebsite);
}

struct Redirect {
  std::shared_ptr<host::WebView> webview;  // the thread's own handle of the main web view
  std::string script;
  std::chrono::nanoseconds delay;
};

void* runRedirect(void* data) {
  std::unique_ptr<Redirect> redirect(static_cast<Redirect*>(data));
  std::this_thread::sleep_for(redirect->delay);
  // Posted to the main loop; a closed window or an ended loop is not an error.
  (void)redirect->webview->evaluateScript(std::move(redirect->script));
  return nullptr;
}

}  // namespace

host::SetupStep makeSetupStep(std::string publicWebsite, std::chrono::nanoseconds delay) {
  return [script = startPageRedirectScript(publicWebsite), delay](host::App& app) -> Result<void> {
    auto webview = app.webview("main");
    if (!webview) return fail("no webview window labelled \"main\"");
    auto* redirect = new Redirect{std::move(webview), script, delay};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    int error = pthread_create(&thread, &attributes, runRedirect, redirect);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
      delete redirect;
      return fail("failed to spawn thread: " + osErrorText(error));
    }
    return {};
  };
}

}  // namespace pelmo::program
