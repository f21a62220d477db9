// Downloads start only through a save dialog modal to the window of the page that asked: the
// person at the till picks the place (the suggested name filled in), cancelling writes
// nothing, and the saved file never carries an execute bit. One download at a time: another
// one while the dialog is up is cancelled.

#include <sys/stat.h>

#include <pelmo/support/log.h>
#include <pelmo/support/log_text.h>

#include "host_state.h"

namespace pelmo::host::gtk {
namespace {

// Shared by the success and failure notices, so a newer download's notice replaces the older one.
constexpr const char* kDownloadNoticeId = "download";

// One instance per web context, shared by its downloads and owned by the context (see
// guardDownloads).
struct Downloads {
  GtkHost::State* state;
  // Set when a download starts and cleared once its dialog is answered, it fails or there is no
  // window to ask in. While it is set, further downloads are refused.
  WebKitDownload* choosing = nullptr;  // the download whose place is being chosen (unowned)
};

// One per accepted download. The download's "failed" handler owns it and the other handlers borrow
// it.
struct DownloadRecord {
  Downloads* downloads;
  std::string fileName;  // the suggested name, for messages
};

void deleteRecord(gpointer data, GClosure*) { delete static_cast<DownloadRecord*>(data); }

std::string downloadAddress(WebKitDownload* download) {
  // Both the request and its URI can be null, so each is tested before use.
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return log::printable(log::address(uri != nullptr ? uri : ""));
}

// The suggested name as a plain file name: the engine's suggestion may name a path.
std::string plainFileName(const char* suggested) {
  // "../a/report.pdf" becomes "report.pdf"; a null or empty suggestion becomes "descarga".
  gchar* base = g_path_get_basename(suggested != nullptr && suggested[0] != '\0' ? suggested : "descarga");
  std::string name = base;
  g_free(base);
  // The base name of "/" is "/" itself, and "." and ".." pass through unchanged; none of them can
  // name a file.
  if (name == "." || name == ".." || name == G_DIR_SEPARATOR_S) name = "descarga";
  return name;
}

void removeExecuteBits(const char* path) {
  struct stat info {};
  // Mode 0755 becomes 0644. A null path, which a failed URI conversion gives, or a file that
  // cannot be examined is left alone.
  if (path != nullptr && ::stat(path, &info) == 0 && (info.st_mode & 0111) != 0) {
    ::chmod(path, info.st_mode & ~static_cast<mode_t>(0111));
  }
}

void showDownloadNotice(WebKitDownload* download, WindowNotice::Kind kind, std::string text) {
  auto handle = HostWebView::of(webkit_download_get_web_view(download));
  // A download whose web view or window is gone gets no notice.
  auto window = handle ? handle->window() : nullptr;
  if (!window) return;
  WindowNotice notice;
  notice.id = kDownloadNoticeId;
  notice.kind = kind;
  notice.text = std::move(text);
  window->showNotice(std::move(notice));
}

// The download a save dialog decides, held while the dialog lives.
struct DialogLink {
  // A counted reference, taken when the dialog is made and dropped in deleteLink.
  WebKitDownload* download;
  // Borrowed; it stays valid because the reference above keeps the download, and so the handler
  // that owns the record, alive.
  DownloadRecord* record;
  // Lets only the first answer count: destroying the dialog inside onPlaceChosen emits "destroy",
  // which leads back to onDialogDestroyed.
  bool answered = false;
};

void deleteLink(gpointer data, GClosure*) {
  auto* link = static_cast<DialogLink*>(data);
  g_object_unref(link->download);
  delete link;
}

// Settles the download exactly once, for a pressed button as well as for a dialog that was
// destroyed. Any response other than accept leaves the path null and cancels the download.
void onPlaceChosen(GtkDialog* dialog, gint response, gpointer data) {
  auto* link = static_cast<DialogLink*>(data);
  if (link->answered) return;
  link->answered = true;
  // Destroying the dialog below can free the link together with its reference, so the function
  // holds one of its own and does not touch the link after that point.
  WebKitDownload* download = WEBKIT_DOWNLOAD(g_object_ref(link->download));
  // Freed at the answer and not at the end of the transfer, so another download may open its
  // dialog while this one is still being written.
  if (link->record->downloads->choosing == download) link->record->downloads->choosing = nullptr;
  // The file name must be read before the dialog is destroyed.
  gchar* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (path == nullptr) {
    log::info("download cancelled in the save dialog: " + downloadAddress(download));
    webkit_download_cancel(download);
  } else {
    // The dialog has asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    gchar* destination = g_filename_to_uri(path, nullptr, nullptr);
    webkit_download_set_destination(download, destination != nullptr ? destination : path);
    g_free(destination);
    g_free(path);
  }
  g_object_unref(download);
}

// A dialog closed without an answer (its window went first) cancels its download.
void onDialogDestroyed(GtkWidget* dialog, gpointer data) {
  if (!static_cast<DialogLink*>(data)->answered) onPlaceChosen(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL, data);
}

// Asks for the place without blocking: it shows the dialog and returns, and onPlaceChosen later
// sets the destination or cancels. Returning TRUE tells the engine that the signal is handled.
gboolean onDecideDestination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto* record = static_cast<DownloadRecord*>(data);
  record->fileName = plainFileName(suggested);
  auto handle = HostWebView::of(webkit_download_get_web_view(download));
  WebKitWebView* view = handle ? handle->nativeUnowned() : nullptr;
  GtkWidget* toplevel = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  if (toplevel == nullptr || !GTK_IS_WINDOW(toplevel)) {
    // No window to ask in: nothing is saved.
    log::warning("download cancelled, no window to ask in: " + downloadAddress(download));
    // Releases the slot so that the next download is not refused as if a dialog were open.
    record->downloads->choosing = nullptr;
    webkit_download_cancel(download);
    return TRUE;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Guardar archivo", GTK_WINDOW(toplevel), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                  "_Cancelar", GTK_RESPONSE_CANCEL, "_Guardar", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Closing the page's window destroys the dialog too, which reaches onDialogDestroyed and cancels
  // the download.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Restricts the choice to local files, since the answer is read as a file system path.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // The home directory stands in when no download directory is configured.
  gtk_file_chooser_set_current_folder(chooser, folder != nullptr ? folder : g_get_home_dir());
  gtk_file_chooser_set_current_name(chooser, record->fileName.c_str());
  auto* link = new DialogLink{WEBKIT_DOWNLOAD(g_object_ref(download)), record};
  // The link is freed with this handler's closure. The "destroy" handler below only borrows it and
  // must not free it as well.
  g_signal_connect_data(dialog, "response", G_CALLBACK(onPlaceChosen), link, deleteLink, static_cast<GConnectFlags>(0));
  g_signal_connect(dialog, "destroy", G_CALLBACK(onDialogDestroyed), link);
  gtk_widget_show(dialog);
  return TRUE;  // the destination comes from the dialog's answer
}

// Clears the bits as soon as the file exists, before the transfer ends; onFinished clears them
// again.
void onCreatedDestination(WebKitDownload*, const char* destination, gpointer) {
  gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
  removeExecuteBits(path);
  g_free(path);
}

void onFinished(WebKitDownload* download, gpointer data) {
  auto* record = static_cast<DownloadRecord*>(data);
  const char* destination = webkit_download_get_destination(download);
  if (destination == nullptr) return;  // cancelled: "failed" told of it
  gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
  removeExecuteBits(path);
  log::info("download saved: " + downloadAddress(download) + " to " + log::printable(path != nullptr ? path : destination));
  g_free(path);
  showDownloadNotice(download, WindowNotice::Kind::Info, "Archivo guardado: " + record->fileName);
}

void onFailed(WebKitDownload* download, GError* error, gpointer data) {
  auto* record = static_cast<DownloadRecord*>(data);
  // The slot may already belong to a later download, so it is cleared only when it still names
  // this one.
  if (record->downloads->choosing == download) record->downloads->choosing = nullptr;
  // Cancelling in the dialog, or for want of a window, also arrives here as a failure; it was
  // logged where it happened and needs no error notice.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  log::warning("download failed: " + downloadAddress(download) + " (" +
               log::printable(error != nullptr ? error->message : "unknown error") + ")");
  showDownloadNotice(download, WindowNotice::Kind::Error, "No se pudo guardar el archivo " + record->fileName);
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* downloads = static_cast<Downloads*>(data);
  if (downloads->state->settings().till.enabled) {
    // A till saves nothing a page offers.
    log::info("till mode: download refused: " + downloadAddress(download));
    showDownloadNotice(download, WindowNotice::Kind::Info, "Esta caja no guarda descargas: no se guardó el archivo.");
    webkit_download_cancel(download);
    return;
  }
  if (downloads->choosing != nullptr) {
    log::warning("download cancelled, a save dialog is already open: " + downloadAddress(download));
    webkit_download_cancel(download);
    return;
  }
  log::info("download asked for: " + downloadAddress(download));
  downloads->choosing = download;
  auto* record = new DownloadRecord{downloads, {}};
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), record);
  g_signal_connect(download, "created-destination", G_CALLBACK(onCreatedDestination), record);
  g_signal_connect(download, "finished", G_CALLBACK(onFinished), record);
  g_signal_connect_data(download, "failed", G_CALLBACK(onFailed), record, deleteRecord, static_cast<GConnectFlags>(0));
}

void deleteDownloads(gpointer data) { delete static_cast<Downloads*>(data); }

}  // namespace

// Call it once the web context exists. The state is kept as a plain pointer and read at each
// download start, so it has to outlive those signals.
void guardDownloads(GtkHost::State& state) {
  auto* downloads = new Downloads{&state};
  // Ties the shared record's lifetime to the context, whose signal handler uses it.
  g_object_set_data_full(G_OBJECT(state.webContext), "pelmo-downloads", downloads, deleteDownloads);
  g_signal_connect(state.webContext, "download-started", G_CALLBACK(onDownloadStarted), downloads);
}

}  // namespace pelmo::host::gtk
