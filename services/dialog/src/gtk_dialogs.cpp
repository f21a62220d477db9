/*
 * Builds GTK 3 message boxes and file choosers and reports each outcome through a callback. Both
 * show methods set up a widget and hand it to track, which lists it in open_ and connects its
 * signals. A response answers the box and then destroys it; destruction by another route answers
 * it as closed, and either way the entry leaves the list. The signals carry raw pointers to
 * entries that open_ owns, so an entry has to stay listed until its widget is destroyed.
 */
#include <pelmo/dialog/dialog_presenter.h>

#include <algorithm>

#include <gtk/gtk.h>

namespace pelmo::dialog {
namespace {

// One open box: its widget, and what it answers once.
struct OpenDialog {
  // Not owned here: GTK destroys the widget, and its "destroy" signal removes this entry.
  GtkWidget* widget = nullptr;
  // Receives the dialog because a file answer reads the chosen names from it, which is possible
  // only before it is destroyed.
  std::function<void(GtkDialog* dialog, int response)> answer;
  bool answered = false;
};

// A GTK 3 file filter pattern matching the extension in any letter case ("*.[pP][nN][gG]").
std::string anyCasePattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    // ASCII letters only; digits and the bytes of other characters are copied as they are, so
    // "mp3" becomes "*.[mM][pP]3".
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) {
      // Characters with a meaning in glob patterns are escaped, so they match only themselves.
      if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
      pattern += c;
      continue;
    }
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const char upper = static_cast<char>(lower - 'a' + 'A');
    pattern += '[';
    pattern += lower;
    pattern += upper;
    pattern += ']';
  }
  return pattern;
}

// The new filter has a floating reference, which the chooser takes over when the filter is added;
// the caller must not release it.
GtkFileFilter* makeFilter(const std::string& name, const std::vector<const FileFilter*>& filters) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name.c_str());
  for (const FileFilter* entry : filters) {
    for (const auto& extension : entry->extensions) {
      // Either form admits all files. Sent through anyCasePattern, "*" would be escaped and match
      // only names ending in a literal asterisk.
      if (extension == "*" || extension.empty()) {
        gtk_file_filter_add_pattern(filter, "*");
      } else {
        gtk_file_filter_add_pattern(filter, anyCasePattern(extension).c_str());
      }
    }
  }
  return filter;
}

GtkMessageType messageType(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

class GtkDialogPresenter final : public DialogPresenter {
 public:
  // The boxes must go while open_ still exists: their destroy handlers reach back into this
  // object.
  ~GtkDialogPresenter() override { closeAll(); }

  void showMessage(host::Window& window, const MessageBox& box, std::function<void(int)> done) override {
    GtkWindow* parent = static_cast<GtkWindow*>(window.platformWindow());
    // No box is created, so the callback runs at once, before this method returns.
    if (parent == nullptr) return done(-1);
    // "%s": the page's text is never a format string, and it is shown as plain text.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               messageType(box.kind), GTK_BUTTONS_NONE, "%s", box.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    for (std::size_t i = 0; i < box.buttons.labels.size(); ++i) {
      // A plain label: an underscore is shown, not taken for a mnemonic.
      GtkWidget* button = gtk_button_new_with_label(box.buttons.labels[i].c_str());
      // GTK accepts only a widget with this flag as the default, which the first button becomes
      // below.
      gtk_widget_set_can_default(button, TRUE);
      // track shows the dialog itself, not the children added to it, so each button is shown here.
      gtk_widget_show(button);
      // The button's index is its response id. GTK's own ids are negative, so the two cannot
      // collide: the third button gives 2, while closing the box gives a negative id that is
      // reported as -1.
      gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<int>(i));
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    track(dialog, [done = std::move(done)](GtkDialog*, int response) { done(response >= 0 ? response : -1); });
  }

  void showFileDialog(host::Window& window, const FileDialogRequest& request,
                      std::function<void(ChosenPaths)> done) override {
    GtkWindow* parent = static_cast<GtkWindow*>(window.platformWindow());
    if (parent == nullptr) return done(std::optional<std::vector<std::string>>());
    const FileDialogOptions& options = request.options;
    const bool save = request.kind == FileDialogKind::Save;
    GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), parent, action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // The answer is made of file names, so only places with a local path are offered.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Several files can be picked only when opening; GTK does not allow it for a save dialog.
    if (!save) gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    if (options.canCreateDirectories) gtk_file_chooser_set_create_folders(chooser, *options.canCreateDirectories);

    // One named filter per entry, preceded by their union when there are several.
    // The filters the answer looks up: copies, the request ends with this call.
    auto filters = std::make_shared<std::vector<std::pair<GtkFileFilter*, FileFilter>>>();
    if (!options.directory && !options.filters.empty()) {
      std::vector<const FileFilter*> all;
      std::string unionName;
      for (const auto& entry : options.filters) {
        all.push_back(&entry);
        unionName += (unionName.empty() ? "" : ", ") + entry.name;
      }
      // Filters named "Images" and "Text" get a combined first entry, "Images, Text". A single
      // filter would only be repeated by its union.
      if (all.size() > 1) {
        GtkFileFilter* filter = makeFilter(unionName, all);
        gtk_file_chooser_add_filter(chooser, filter);
        // The union is paired with the first entry, so a name saved under it gets that entry's
        // first extension.
        filters->emplace_back(filter, *all.front());
      }
      for (const FileFilter* entry : all) {
        GtkFileFilter* filter = makeFilter(entry->name, {entry});
        gtk_file_chooser_add_filter(chooser, filter);
        filters->emplace_back(filter, *entry);
      }
    }

    const StartingPlace& start = request.start;
    if (!start.folder.empty()) gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
    if (!start.name.empty()) {
      // An existing file is selected in its folder. A name that does not exist yet can only be
      // pre-filled, and only a save dialog has a field for it; an open dialog then just starts in
      // the folder.
      if (start.existingFile) {
        gtk_file_chooser_select_filename(chooser, (start.folder / start.name).c_str());
      } else if (save) {
        gtk_file_chooser_set_current_name(chooser, start.name.c_str());
      }
    }

    track(dialog, [done = std::move(done), filters, save](GtkDialog* box, int response) {
      // Cancel, Escape and a closed window all end here with the empty optional, and the chooser
      // is not touched.
      if (response != GTK_RESPONSE_ACCEPT) return done(std::optional<std::vector<std::string>>());
      GtkFileChooser* chosenFrom = GTK_FILE_CHOOSER(box);
      GSList* names = gtk_file_chooser_get_filenames(chosenFrom);
      std::vector<std::string> paths;
      for (GSList* item = names; item != nullptr; item = item->next) paths.emplace_back(static_cast<char*>(item->data));
      // Frees the list and its strings, which is possible because the paths were copied above.
      g_slist_free_full(names, g_free);
      for (const auto& path : paths) {
        // One unusable name fails the whole choice rather than being dropped from it. The display
        // name is a readable UTF-8 form, so the error text itself can be sent to the page.
        if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
          gchar* shown = g_filename_display_name(path.c_str());
          std::string text = std::string("the chosen path is not valid UTF-8: ") + shown;
          g_free(shown);
          return done(fail(text));
        }
      }
      if (save && !paths.empty()) {
        const FileFilter* chosen = nullptr;
        // Filters are recognised by pointer, which holds as long as the dialog, their owner,
        // exists. If none matches, chosen stays null and the path is left unchanged.
        GtkFileFilter* current = gtk_file_chooser_get_filter(chosenFrom);
        for (const auto& [filter, entry] : *filters) {
          if (filter == current) chosen = &entry;
        }
        paths.front() = withFilterExtension(paths.front(), chosen);
      }
      done(std::optional<std::vector<std::string>>(std::move(paths)));
    });
  }

  void closeAll() override {
    // Destroying a box answers it (onDestroy) and removes it from the list.
    while (!open_.empty()) gtk_widget_destroy(open_.front()->widget);
  }

 private:
  // The entry is listed and both signals connected before the dialog is shown, so no outcome can
  // be missed. The raw pointer stays valid when the vector grows, because the entry itself lives
  // on the heap.
  void track(GtkWidget* dialog, std::function<void(GtkDialog*, int)> answer) {
    auto entry = std::make_unique<OpenDialog>();
    entry->widget = dialog;
    entry->answer = std::move(answer);
    OpenDialog* raw = entry.get();
    open_.push_back(std::move(entry));
    // The signal's one data argument carries the entry, so the presenter travels on the widget for
    // onDestroy to find.
    g_object_set_data(G_OBJECT(dialog), "pelmo-presenter", this);
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), raw);
    g_signal_connect(dialog, "destroy", G_CALLBACK(onDestroy), raw);
    gtk_widget_show(dialog);
  }

  static void finish(OpenDialog* entry, GtkDialog* dialog, int response) {
    if (entry->answered) return;
    // Set before the callback runs: if that leads to another response or to the dialog's
    // destruction, the second answer is dropped.
    entry->answered = true;
    entry->answer(dialog, response);
  }

  static void onResponse(GtkDialog* dialog, int response, gpointer data) {
    // Has to come before the destruction, which runs onDestroy and frees the entry; data must not
    // be used afterwards.
    finish(static_cast<OpenDialog*>(data), dialog, response);
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  // The box's window closed, the program is ending, or the box itself was closed.
  static void onDestroy(GtkWidget* widget, gpointer data) {
    auto* entry = static_cast<OpenDialog*>(data);
    // Does nothing after a response. For a box still unanswered, the delete-event id makes a
    // message report -1 and a file dialog report no choice.
    finish(entry, GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
    auto* self = static_cast<GtkDialogPresenter*>(g_object_get_data(G_OBJECT(widget), "pelmo-presenter"));
    if (self == nullptr) return;
    auto& open = self->open_;
    // Frees the entry, so this must stay the last use of it.
    open.erase(std::remove_if(open.begin(), open.end(), [entry](const auto& item) { return item.get() == entry; }),
               open.end());
  }

  std::vector<std::unique_ptr<OpenDialog>> open_;
};

}  // namespace

std::unique_ptr<DialogPresenter> makeGtkDialogPresenter() { return std::make_unique<GtkDialogPresenter>(); }

}  // namespace pelmo::dialog
