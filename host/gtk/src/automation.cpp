// The automation interface of a development build under --automation, on the session bus:
// com.pelmo.app.Automation, object /com/pelmo/app/Automation, interface com.pelmo.app.Automation1
// (docs/testing-in-pelmo.md shows a Python helper). A test reads the dialog on screen and answers
// it, reads the notifications posted and the addresses the opener was asked to open, and delivers
// deep links as a second start would. Method calls arrive on the main loop.

#include <cstdio>
#include <deque>
#include <mutex>

#include <pelmo/support/log.h>

#include "host_state.h"

namespace pelmo::host::gtk {
namespace {

constexpr const char* kBusName = "com.pelmo.app.Automation";
constexpr const char* kObjectPath = "/com/pelmo/app/Automation";
constexpr const char* kErrorName = "com.pelmo.app.Automation1.Error";
// What a page can make the program record is kept to the newest of these.
constexpr std::size_t kMaxRecords = 1000;

constexpr const char* kInterfaceXml = R"(<node>
  <interface name="com.pelmo.app.Automation1">
    <method name="Dialog"><arg name="dialog" type="s" direction="out"/></method>
    <method name="PressButton"><arg name="label" type="s" direction="in"/></method>
    <method name="ChooseFiles"><arg name="paths" type="as" direction="in"/></method>
    <method name="CloseDialog"/>
    <method name="Notifications"><arg name="notifications" type="s" direction="out"/></method>
    <method name="OpenedAddresses"><arg name="addresses" type="as" direction="out"/></method>
    <method name="DeliverDeepLinks"><arg name="links" type="as" direction="in"/></method>
    <method name="ClearRecords"/>
  </interface>
</node>)";

GDBusInterfaceInfo* interfaceInfo() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
  return node->interfaces[0];
}

std::vector<std::string> stringsOf(GVariant* array) {
  std::vector<std::string> strings;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* item = nullptr;
  while (g_variant_iter_next(&iter, "&s", &item)) strings.emplace_back(item);
  return strings;
}

class AutomationInterface final : public Automation {
 public:
  explicit AutomationInterface(GtkHost::State& state) : state_(state) {
    owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, kBusName, G_BUS_NAME_OWNER_FLAGS_NONE, onBusAcquired, nullptr,
                            onNameLost, this, nullptr);
  }

  ~AutomationInterface() override {
    if (connection_ != nullptr) {
      g_dbus_connection_unregister_object(connection_, registration_);
      g_object_unref(connection_);
    }
    g_bus_unown_name(owner_);
  }

  std::uint64_t dialogShown(AutomatedDialog dialog) override {
    const std::uint64_t id = ++lastDialog_;
    dialogs_.push_back({id, std::move(dialog)});
    return id;
  }

  void dialogClosed(std::uint64_t id) override {
    std::erase_if(dialogs_, [id](const auto& shown) { return shown.first == id; });
  }

  void notificationPosted(Json notification) override {
    std::lock_guard lock(recordsMutex_);
    keep(notifications_, std::move(notification));
  }

  void openRequested(std::string address) override {
    log::info("automation: the opener was asked to open an address; recorded instead");
    std::lock_guard lock(recordsMutex_);
    keep(opened_, std::move(address));
  }

 private:
  template <typename T>
  static void keep(std::deque<T>& records, T record) {
    records.push_back(std::move(record));
    if (records.size() > kMaxRecords) records.pop_front();
  }

  static void onBusAcquired(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* self = static_cast<AutomationInterface*>(data);
    static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
    GError* error = nullptr;
    self->registration_ =
        g_dbus_connection_register_object(connection, kObjectPath, interfaceInfo(), &vtable, self, nullptr, &error);
    if (self->registration_ == 0) {
      std::fprintf(stderr, "pelmo: the automation interface could not be offered: %s\n",
                   error != nullptr ? error->message : "unknown error");
      g_clear_error(&error);
      return;
    }
    self->connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  }

  static void onNameLost(GDBusConnection* connection, const gchar*, gpointer) {
    // Without a connection the bus itself is missing; otherwise another program has the name,
    // and this one stays in the bus's queue for it.
    if (connection == nullptr) {
      std::fputs("pelmo: the automation interface is not offered: there is no session bus\n", stderr);
    } else {
      std::fputs("pelmo: the automation interface waits for the name com.pelmo.app.Automation, which another "
                 "program holds\n",
                 stderr);
    }
  }

  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<AutomationInterface*>(data)->call(method, parameters, invocation);
  }

  static void refuse(GDBusMethodInvocation* invocation, const std::string& text) {
    g_dbus_method_invocation_return_dbus_error(invocation, kErrorName, text.c_str());
  }

  static GVariant* text(const std::string& value) { return g_variant_new("(s)", value.c_str()); }

  // The dialog on top: the one shown last, which holds the window's grab.
  AutomatedDialog* topDialog() { return dialogs_.empty() ? nullptr : &dialogs_.back().second; }

  void answerTop(GDBusMethodInvocation* invocation, const Json& answer) {
    AutomatedDialog* dialog = topDialog();
    if (dialog == nullptr) return refuse(invocation, "no dialog is open");
    // A copy: an answered dialog closes, which removes it (and its function) from the list.
    auto answerDialog = dialog->answer;
    if (auto answered = answerDialog(answer); !answered) return refuse(invocation, answered.error());
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void call(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (method == "Dialog") {
      AutomatedDialog* dialog = topDialog();
      return g_dbus_method_invocation_return_value(invocation, text(dialog ? dialog->description.dump() : "null"));
    }
    if (method == "PressButton") {
      const gchar* label = nullptr;
      g_variant_get(parameters, "(&s)", &label);
      return answerTop(invocation, Json{{"button", label}});
    }
    if (method == "ChooseFiles") {
      GVariant* paths = g_variant_get_child_value(parameters, 0);
      Json answer{{"paths", stringsOf(paths)}};
      g_variant_unref(paths);
      return answerTop(invocation, answer);
    }
    if (method == "CloseDialog") return answerTop(invocation, Json{{"dismiss", true}});
    if (method == "DeliverDeepLinks") {
      GVariant* links = g_variant_get_child_value(parameters, 0);
      std::vector<std::string> arguments = stringsOf(links);
      g_variant_unref(links);
      // Exactly what a second start with these arguments hands over.
      state_.commandLine(arguments);
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    std::lock_guard lock(recordsMutex_);
    if (method == "Notifications") {
      Json list = Json::array();
      for (const Json& notification : notifications_) list.push_back(notification);
      return g_dbus_method_invocation_return_value(invocation, text(list.dump()));
    }
    if (method == "OpenedAddresses") {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
      for (const std::string& address : opened_) g_variant_builder_add(&builder, "s", address.c_str());
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
    }
    if (method == "ClearRecords") {
      notifications_.clear();
      opened_.clear();
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    refuse(invocation, "unknown method " + std::string(method));
  }

  GtkHost::State& state_;
  guint owner_ = 0;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::uint64_t lastDialog_ = 0;
  std::vector<std::pair<std::uint64_t, AutomatedDialog>> dialogs_;  // main thread, in the order shown
  std::mutex recordsMutex_;
  std::deque<Json> notifications_;
  std::deque<std::string> opened_;
};

}  // namespace

std::unique_ptr<Automation> makeAutomationInterface(GtkHost::State& state) {
  return std::make_unique<AutomationInterface>(state);
}

bool applicationRunning(const std::string& identifier) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

}  // namespace pelmo::host::gtk
