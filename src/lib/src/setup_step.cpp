#include <memory>
#include <pthread.h>
#include <thread>

#include <pelmo/host/app.h>
#include <pelmo/program/run.h>

namespace pelmo::program {
namespace {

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
  return [script = redirectScript(publicWebsite), delay](host::App& app) -> Result<void> {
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
