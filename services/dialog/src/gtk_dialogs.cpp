#include <pelmo/dialog/dialog_presenter.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <gtk/gtk.h>

#include <pelmo/dialog/automated_dialog.h>

namespace pelmo::dialog {
namespace {

using host::Json;

// One open box and the ways it is answered, exactly once between them.
struct OpenDialog {
  GtkWidget* widget = nullptr;
  // A response of the dialog itself: answers the call and gives true, or gives false to stay
  // open (a save that first asks whether to replace a file).
  std::function<bool(OpenDialog& self, GtkDialog* dialog, int response)> respond;
  // The box went without an answer: its window closed, or the program is ending.
  std::function<void()> closed;
  // A test's answer through the automation interface; fails, leaving the box open, when the
  // answer does not fit it.
  std::function<Result<void>(const Json& answer)> automated;
  bool answered = false;
  std::uint64_t automationId = 0;
};

// GTK's own words for a file about to be replaced, as its file chooser asks (its translations).
std::string gtkText(const char* text) { return g_dgettext("gtk30", text); }
std::string filledIn(std::string format, const std::string& value) {
  if (auto at = format.find("%s"); at != std::string::npos) format.replace(at, 2, value);
  return format;
}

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

const char* iconName(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error: return "dialog-error";
    case MessageKind::Warning: return "dialog-warning";
    case MessageKind::Info: break;
  }
  return "dialog-information";
}

const char* styleClass(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error: return GTK_STYLE_CLASS_ERROR;
    case MessageKind::Warning: return GTK_STYLE_CLASS_WARNING;
    case MessageKind::Info: break;
  }
  return nullptr;
}

// The body's height stays within half the window's (and within these), whatever its length.
constexpr int kMinBodyHeight = 120;
constexpr int kMaxBodyHeight = 480;
constexpr int kBodyWidth = 380;

// The message as scrolling plain text, drawn on the box's own background as a label would be.
GtkWidget* messageBody(const std::string& message, GtkWindow* parent) {
  GtkWidget* body = gtk_text_view_new();
  gtk_widget_set_name(body, "pelmo-message-body");
  GtkTextView* view = GTK_TEXT_VIEW(body);
  gtk_text_view_set_editable(view, FALSE);
  gtk_text_view_set_cursor_visible(view, FALSE);
  gtk_text_view_set_wrap_mode(view, GTK_WRAP_WORD_CHAR);
  const std::string shown = shownMessage(message);
  gchar* text = g_utf8_make_valid(shown.data(), static_cast<gssize>(shown.size()));
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(view), text, -1);
  g_free(text);
  GtkCssProvider* look = gtk_css_provider_new();
  gtk_css_provider_load_from_data(look, "textview, textview text { background-color: transparent; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(body), GTK_STYLE_PROVIDER(look),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(look);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkScrolledWindow* scrolled = GTK_SCROLLED_WINDOW(scroller);
  gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_min_content_width(scrolled, kBodyWidth);
  const int windowHeight = gtk_widget_get_allocated_height(GTK_WIDGET(parent));
  const int limit = windowHeight > 1 ? std::clamp(windowHeight / 2, kMinBodyHeight, kMaxBodyHeight) : kMaxBodyHeight;
  gtk_scrolled_window_set_max_content_height(scrolled, limit);
  gtk_scrolled_window_set_propagate_natural_height(scrolled, TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), body);
  return scroller;
}

// The chooser's current filter among the request's, or null.
const FileFilter* chosenFilter(GtkFileChooser* chooser, const std::vector<std::pair<GtkFileFilter*, FileFilter>>& filters) {
  GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
  for (const auto& [filter, entry] : filters) {
    if (filter == current) return &entry;
  }
  return nullptr;
}

class GtkDialogPresenter final : public DialogPresenter {
 public:
  explicit GtkDialogPresenter(host::Automation* automation) : automation_(automation) {}
  ~GtkDialogPresenter() override { closeAll(); }

  void showMessage(host::Window& window, const MessageBox& box, std::function<void(int)> done) override {
    GtkWindow* parent = static_cast<GtkWindow*>(window.platformWindow());
    if (parent == nullptr) return done(-1);
    // "%s": the page's text is never a format string, and it is shown as plain text. The title
    // heads the box; the message scrolls below it.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               messageType(box.kind), GTK_BUTTONS_NONE, "%s", box.title.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    GtkMessageDialog* message = GTK_MESSAGE_DIALOG(dialog);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // GTK 3 draws no icon by itself; the kind's icon, as its error and warning boxes had.
    GtkWidget* icon = gtk_image_new_from_icon_name(iconName(box.kind), GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    gtk_widget_show(icon);
    gtk_message_dialog_set_image(message, icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Setting an image makes the type "other"; the kind stays what it is (for accessibility).
    g_object_set(dialog, "message-type", messageType(box.kind), nullptr);
    GtkWidget* area = gtk_message_dialog_get_message_area(message);
    GList* texts = gtk_container_get_children(GTK_CONTAINER(area));
    if (texts != nullptr && styleClass(box.kind) != nullptr) {
      gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(texts->data)), styleClass(box.kind));
    }
    g_list_free(texts);
    GtkWidget* body = messageBody(box.message, parent);
    gtk_box_pack_start(GTK_BOX(area), body, TRUE, TRUE, 0);
    gtk_widget_show_all(body);

    GtkWidget* first = nullptr;
    for (std::size_t i = 0; i < box.buttons.labels.size(); ++i) {
      // A plain label: an underscore is shown, not taken for a mnemonic.
      GtkWidget* button = gtk_button_new_with_label(box.buttons.labels[i].c_str());
      gtk_widget_set_can_default(button, TRUE);
      gtk_widget_show(button);
      gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<int>(i));
      if (first == nullptr) first = button;
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    if (first != nullptr) gtk_widget_grab_focus(first);

    const int count = static_cast<int>(box.buttons.labels.size());
    auto entry = std::make_unique<OpenDialog>();
    entry->respond = [done, count](OpenDialog&, GtkDialog*, int response) {
      done(response >= 0 && response < count ? response : -1);
      return true;
    };
    entry->closed = [done] { done(-1); };
    entry->automated = [done, labels = box.buttons.labels](const Json& answer) -> Result<void> {
      if (answer.contains("dismiss")) return done(-1), Result<void>();
      auto button = answer.find("button");
      if (button == answer.end() || !button->is_string()) return fail("a message box is answered with a button");
      auto found = std::find(labels.begin(), labels.end(), button->get<std::string>());
      if (found == labels.end()) {
        std::string known;
        for (const auto& label : labels) known += (known.empty() ? "" : ", ") + Json(label).dump();
        return fail("the message box has no button " + button->dump() + " (its buttons: " + known + ")");
      }
      done(static_cast<int>(found - labels.begin()));
      return {};
    };
    track(dialog, std::move(entry), describeDialog(box));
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
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!save) gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    // Whether the answer replaces a file is asked below, of the name the chooser answers with.
    // GTK's own question is of the name as it was when its check began, and the name can change
    // before the chooser answers (its completion fills in the rest of a name typed before the
    // folder was read), so it is not asked for.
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
      if (all.size() > 1) {
        GtkFileFilter* filter = makeFilter(unionName, all);
        gtk_file_chooser_add_filter(chooser, filter);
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
      if (start.existingFile) {
        gtk_file_chooser_select_filename(chooser, (start.folder / start.name).c_str());
      } else if (save) {
        gtk_file_chooser_set_current_name(chooser, start.name.c_str());
      }
    }

    auto entry = std::make_unique<OpenDialog>();
    entry->respond = [this, done, filters, save](OpenDialog& self, GtkDialog* box, int response) {
      if (response != GTK_RESPONSE_ACCEPT) return done(std::optional<std::vector<std::string>>()), true;
      GtkFileChooser* chosenFrom = GTK_FILE_CHOOSER(box);
      GSList* names = gtk_file_chooser_get_filenames(chosenFrom);
      std::vector<std::string> paths;
      for (GSList* item = names; item != nullptr; item = item->next) paths.emplace_back(static_cast<char*>(item->data));
      g_slist_free_full(names, g_free);
      for (const auto& path : paths) {
        if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
          gchar* shown = g_filename_display_name(path.c_str());
          std::string text = std::string("the chosen path is not valid UTF-8: ") + shown;
          g_free(shown);
          return done(fail(text)), true;
        }
      }
      if (save && !paths.empty()) {
        paths.front() = withFilterExtension(paths.front(), chosenFilter(chosenFrom, *filters));
        std::error_code error;
        if (std::filesystem::exists(paths.front(), error)) {
          askToReplace(self, paths.front(), done);
          return false;
        }
      }
      done(std::optional<std::vector<std::string>>(std::move(paths)));
      return true;
    };
    entry->closed = [done] { done(std::optional<std::vector<std::string>>()); };
    entry->automated = [done, filters, request, chooser](const Json& answer) -> Result<void> {
      if (answer.contains("dismiss")) return done(std::optional<std::vector<std::string>>()), Result<void>();
      auto paths = automatedChoice(request, answer);
      if (!paths) return fail(paths.error());
      // As if typed: a save takes the current filter's extension; the test has chosen to replace.
      if (request.kind == FileDialogKind::Save) {
        paths->front() = withFilterExtension(paths->front(), chosenFilter(chooser, *filters));
      }
      done(std::optional<std::vector<std::string>>(std::move(*paths)));
      return {};
    };
    track(dialog, std::move(entry), describeDialog(request));
  }

  void closeAll() override {
    // Destroying a box answers it (onDestroy) and removes it from the list.
    while (!open_.empty()) gtk_widget_destroy(open_.front()->widget);
  }

 private:
  // The name the save answers with names a file: asked in GTK's words, over the chooser;
  // replacing answers the save, cancelling leaves the chooser open.
  void askToReplace(OpenDialog& save, const std::string& path, const std::function<void(ChosenPaths)>& done) {
    const std::filesystem::path place(path);
    gchar* name = g_filename_display_name(place.filename().c_str());
    gchar* folder = g_filename_display_basename(place.parent_path().c_str());
    GtkWidget* question = gtk_message_dialog_new(
        GTK_WINDOW(save.widget), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
        filledIn(gtkText("A file named “%s” already exists.  Do you want to replace it?"), name).c_str());
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(question), "%s",
        filledIn(gtkText("The file already exists in “%s”.  Replacing it will overwrite its contents."), folder).c_str());
    g_free(name);
    g_free(folder);
    gtk_dialog_add_button(GTK_DIALOG(question), gtkText("_Cancel").c_str(), GTK_RESPONSE_CANCEL);
    GtkWidget* replace = gtk_dialog_add_button(GTK_DIALOG(question), gtkText("_Replace").c_str(), GTK_RESPONSE_ACCEPT);
    gtk_style_context_add_class(gtk_widget_get_style_context(replace), "destructive-action");
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);

    // The save is answered once the question has gone (its own response is still running
    // here), and only while its chooser is still open.
    auto pending = std::make_shared<PendingReplace>(this, save.widget, path, done);
    auto entry = std::make_unique<OpenDialog>();
    entry->respond = [pending](OpenDialog&, GtkDialog*, int response) {
      if (response == GTK_RESPONSE_ACCEPT) {
        g_idle_add_full(G_PRIORITY_DEFAULT, replaceLater, new std::shared_ptr<PendingReplace>(pending),
                        [](gpointer data) { delete static_cast<std::shared_ptr<PendingReplace>*>(data); });
      }
      return true;
    };
    // Closed with its chooser, or by the chooser's own answer: nothing more to answer.
    entry->closed = [] {};
    track(question, std::move(entry), nullptr);
  }

  struct PendingReplace {
    PendingReplace(GtkDialogPresenter* presenter, GtkWidget* widget, std::string path,
                   std::function<void(ChosenPaths)> done)
        : presenter(presenter), path(std::move(path)), done(std::move(done)) {
      g_weak_ref_init(&chooser, widget);
    }
    ~PendingReplace() { g_weak_ref_clear(&chooser); }
    GtkDialogPresenter* presenter;
    GWeakRef chooser;
    std::string path;
    std::function<void(ChosenPaths)> done;
  };

  static gboolean replaceLater(gpointer data) {
    PendingReplace& pending = **static_cast<std::shared_ptr<PendingReplace>*>(data);
    // A chooser still open means the presenter that tracks it is still there.
    auto* widget = static_cast<GtkWidget*>(g_weak_ref_get(&pending.chooser));
    if (widget == nullptr) return G_SOURCE_REMOVE;
    for (const auto& entry : pending.presenter->open_) {
      if (entry->widget == widget) {
        answer(*entry, [&] { pending.done(std::optional<std::vector<std::string>>({pending.path})); });
        break;
      }
    }
    g_object_unref(widget);
    return G_SOURCE_REMOVE;
  }

  // Answers `entry` (once) and closes its box.
  static void answer(OpenDialog& entry, const std::function<void()>& reply) {
    if (entry.answered) return;
    entry.answered = true;
    reply();
    gtk_widget_destroy(entry.widget);
  }

  void track(GtkWidget* dialog, std::unique_ptr<OpenDialog> entry, Json description) {
    entry->widget = dialog;
    OpenDialog* raw = entry.get();
    if (automation_ != nullptr && !description.is_null()) {
      raw->automationId = automation_->dialogShown(
          {std::move(description), [raw](const Json& reply) -> Result<void> {
             if (raw->answered) return fail("the dialog is already answered");
             if (auto outcome = raw->automated(reply); !outcome) return outcome;
             raw->answered = true;
             gtk_widget_destroy(raw->widget);
             return {};
           }});
    }
    open_.push_back(std::move(entry));
    g_object_set_data(G_OBJECT(dialog), "pelmo-presenter", this);
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), raw);
    g_signal_connect(dialog, "destroy", G_CALLBACK(onDestroy), raw);
    gtk_widget_show(dialog);
  }

  static void onResponse(GtkDialog* dialog, int response, gpointer data) {
    auto* entry = static_cast<OpenDialog*>(data);
    if (entry->answered) return;
    if (!entry->respond(*entry, dialog, response)) return;
    entry->answered = true;
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  // The box's window closed, the program is ending, or the box itself was closed.
  static void onDestroy(GtkWidget* widget, gpointer data) {
    auto* entry = static_cast<OpenDialog*>(data);
    if (!entry->answered) {
      entry->answered = true;
      entry->closed();
    }
    auto* self = static_cast<GtkDialogPresenter*>(g_object_get_data(G_OBJECT(widget), "pelmo-presenter"));
    if (self == nullptr) return;
    if (self->automation_ != nullptr && entry->automationId != 0) self->automation_->dialogClosed(entry->automationId);
    auto& open = self->open_;
    open.erase(std::remove_if(open.begin(), open.end(), [entry](const auto& item) { return item.get() == entry; }),
               open.end());
  }

  host::Automation* automation_;
  std::vector<std::unique_ptr<OpenDialog>> open_;
};

}  // namespace

std::unique_ptr<DialogPresenter> makeGtkDialogPresenter(host::Automation* automation) {
  return std::make_unique<GtkDialogPresenter>(automation);
}

}  // namespace pelmo::dialog
