/*
 * Carries closures to the main loop as one-shot idle sources, each owning its work and a share of
 * the gate until GLib calls the destroy notify, whether or not the work ran.
 */
#include "main_loop.h"

#include <thread>

#include <glib-object.h>
#include <glib.h>

namespace pelmo::host::gtk {
namespace {

struct PostedWork {
  std::shared_ptr<MainLoopGate> gate;
  std::function<void()> work;
};

gboolean runPostedWork(gpointer data) {
  auto* posted = static_cast<PostedWork*>(data);
  // Tested again because the gate may have closed since post().
  if (posted->gate->isOpen()) posted->work();
  return G_SOURCE_REMOVE;
}

void deletePostedWork(gpointer data) { delete static_cast<PostedWork*>(data); }

std::atomic<bool> mainThreadKnown{false};
std::thread::id mainThreadId;

gboolean unrefNow(gpointer object) {
  g_object_unref(object);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool MainLoopGate::post(std::function<void()> work) {
  if (!isOpen()) return false;
  auto* posted = new PostedWork{shared_from_this(), std::move(work)};
  // g_idle_add_full is safe from any thread: it attaches to the default context and wakes it.
  g_idle_add_full(G_PRIORITY_DEFAULT, runPostedWork, posted, deletePostedWork);
  return true;
}

void markMainThread() {
  // Only the first call records its thread; later ones change nothing.
  if (!mainThreadKnown.exchange(true)) mainThreadId = std::this_thread::get_id();
}

bool onMainThread() { return mainThreadKnown.load() && std::this_thread::get_id() == mainThreadId; }

void unrefOnMainThread(void* object) {
  if (object == nullptr) return;
  if (onMainThread()) {
    g_object_unref(object);
  } else {
    // The caller's reference passes to the idle source, and unrefNow drops it.
    g_idle_add_full(G_PRIORITY_DEFAULT, unrefNow, object, nullptr);
  }
}

}  // namespace pelmo::host::gtk
