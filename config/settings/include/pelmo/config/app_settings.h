#pragma once
// The program's constant configuration, built once at start-up and only read afterwards.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <pelmo/config/development.h>

namespace pelmo::config {

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class WindowTheme { Light, Dark };
enum class ScrollBarStyle { Default, FluentOverlay };

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct WindowSettings {
  std::string label;
  bool create = true;
  std::string url;  // application-relative path or absolute URL
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> minWidth, minHeight, maxWidth, maxHeight;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool focus = true, focusable = true, visible = true;
  bool decorations = true, shadow = true;
  TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
  bool hiddenTitle = false;
  bool transparent = false;
  bool alwaysOnTop = false, alwaysOnBottom = false, visibleOnAllWorkspaces = false;
  bool contentProtected = false, skipTaskbar = false;
  std::optional<WindowTheme> theme;  // unset: follow the system appearance
  bool dragDropEnabled = true;
  bool zoomHotkeysEnabled = false;
  std::optional<std::string> userAgent;
  bool allowLinkPreview = true;
  bool generalAutofillEnabled = true;
  bool acceptFirstMouse = false, incognito = false, browserExtensionsEnabled = false;
  bool useHttpsScheme = false, javascriptDisabled = false, disableInputAccessoryView = false;
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
  // Carried for completeness; unset in this program and read by nothing.
  std::optional<nlohmann::json> preventOverflow;
  std::optional<std::string> windowClassname;
  std::optional<LogicalPosition> trafficLightPosition;
  std::optional<std::string> tabbingIdentifier;
  std::optional<std::string> additionalBrowserArgs;
  std::optional<nlohmann::json> windowEffects;
  std::optional<std::string> parent;
  std::optional<std::string> proxyUrl;
  std::optional<bool> devtools;
  std::optional<std::string> backgroundColor;
  std::optional<std::string> backgroundThrottling;
  std::optional<std::string> dataDirectory;
  std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
  std::optional<std::string> activityName;
  std::optional<std::string> createdByActivityName;
  std::optional<std::string> requestedBySceneIdentifier;

  friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

struct LocalFileProtocol {
  bool enabled = false;
  std::vector<std::string> scope;
  friend bool operator==(const LocalFileProtocol&, const LocalFileProtocol&) = default;
};

// How page requests reach the bridge: directly, or through an isolation frame.
enum class IsolationPattern { Direct, IsolationFrame };

using HeaderPair = std::pair<std::string, std::string>;

struct SecuritySettings {
  std::optional<std::string> contentSecurityPolicy;
  bool freezeObjectPrototype = false;
  bool cspModificationDisabled = false;
  LocalFileProtocol localFileProtocol;
  IsolationPattern isolation = IsolationPattern::Direct;
  std::vector<std::string> capabilities;
  std::optional<std::vector<HeaderPair>> responseHeaders;

  friend bool operator==(const SecuritySettings&, const SecuritySettings&) = default;
};

struct TrayIconSettings {
  std::string id;
  std::string iconPath;
  friend bool operator==(const TrayIconSettings&, const TrayIconSettings&) = default;
};

// Printing at the till. Off, "print_receipt" opens the receipt page with the system and
// window.print() shows the web view's print dialog.
struct PrintingSettings {
  bool silent = false;         // straight to the printer, without a dialog
  std::string receiptPrinter;  // CUPS queue; empty: the till's default printer
  std::string pagePrinter;     // CUPS queue of window.print(); empty: the receipt printer
  int paperWidthMm = 80;       // the roll: 80 or 58

  friend bool operator==(const PrintingSettings&, const PrintingSettings&) = default;
};

// The cash drawer wired to the receipt printer, which "open_cash_drawer" opens with the ESC/POS
// drawer pulse, sent as a raw job in the receipts' print order.
struct CashDrawerSettings {
  std::string printer;    // CUPS queue the pulse goes to; empty: the receipt printer
  int pin = 2;            // the drawer connector's pin the pulse is on: 2 or 5
  int pulseOnMs = 100;    // how long the pulse is on, 2 to 510 ms
  int pulseOffMs = 500;   // how long it is then off, 2 to 510 ms

  friend bool operator==(const CashDrawerSettings&, const CashDrawerSettings&) = default;
};

// The locked window of a dedicated till: full screen without decorations, no key or window
// manager request closes it, no downloads, no screen blanking while it is shown.
struct TillSettings {
  bool enabled = false;
  std::string exitKeys;  // the GTK accelerator that ends the program; empty: none

  friend bool operator==(const TillSettings&, const TillSettings&) = default;
};

// The web application's data in the web view: cookies, localStorage, IndexedDB and caches,
// kept per user. Its origin alone is told its storage is persistent.
struct StorageSettings {
  std::uint64_t originQuotaBytes = 1024ull * 1024 * 1024;  // past it a write fails with QuotaExceededError

  friend bool operator==(const StorageSettings&, const StorageSettings&) = default;
};

struct AppSettings {
  std::string productName;
  std::string version;
  // The web application's origin, where the start page leads; its pages that cannot be
  // loaded are replaced by the start page's offline state.
  std::string webAppOrigin;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool globalPageApi = false;
  bool macosPrivateApi = false;
  std::optional<TrayIconSettings> trayIcon;
  std::string developmentUrl;
  // What a development build turned on at its start (pelmo/config/development.h); all off in
  // every other build.
  DevelopmentMode development;
  std::string packagedContentDir;
  std::vector<std::string> bundleIcons;
  std::map<std::string, nlohmann::json> services;
  PrintingSettings printing;
  CashDrawerSettings cashDrawer;
  TillSettings till;
  StorageSettings storage;

  // The settings section of a service, or nullptr when it has none (e.g. "shell").
  const nlohmann::json* serviceSection(std::string_view name) const;
  // The declared window with this label, or nullptr.
  const WindowSettings* window(std::string_view label) const;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

struct PackageVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const PackageVersion&, const PackageVersion&) = default;
};

struct PackageIdentity {
  std::string name;
  PackageVersion version;
  std::string versionText;
  std::string authors;
  std::string description;
  std::string packageName;

  friend bool operator==(const PackageIdentity&, const PackageIdentity&) = default;
};

// RGBA, 4 bytes per pixel, rows top to bottom.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const Icon&, const Icon&) = default;
};

struct AppConfig {
  AppSettings settings;
  PackageIdentity package;
  Icon defaultWindowIcon;
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// The complete constant configuration. No input, no I/O; the same record on every call.
AppConfig buildAppConfig();
// The build's printing, cash drawer and till values, as buildAppConfig sets them.
PrintingSettings builtInPrinting();
CashDrawerSettings builtInCashDrawer();
TillSettings builtInTill();
// The configuration of a run that `development` describes (all off outside a development
// build): recorded in the settings, and with --app-url that address is the web application
// (the start page's target, the offline state's way back and the start page's connect-src).
AppConfig buildAppConfig(const DevelopmentMode& development);

// The Content-Security-Policy of packaged pages for a product domain. Its connect-src also
// names `appOrigin` when that origin is not already admitted (an origin outside the product
// domain, or on a port of its own), so the start page can always check the web application.
std::string contentSecurityPolicyFor(std::string_view productDomain, std::string_view appOrigin = {});
// The connect-src source that admits `appOrigin`, or nothing when the product domain's or
// localhost's sources already admit it (or it is not an http or https origin).
std::optional<std::string> connectSourceFor(std::string_view appOrigin, std::string_view productDomain);

// The product mark as an RGBA image of the given size (antialiased rounded square with the
// violet diagonal gradient on transparent).
Icon renderProductMark(int size);

}  // namespace pelmo::config
