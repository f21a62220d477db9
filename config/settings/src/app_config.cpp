#include <pelmo/config/app_settings.h>
#include <pelmo/config/build_settings.h>
#include <pelmo/url/url.h>

namespace pelmo::config {

namespace {

constexpr std::string_view kProductName = "Pelmo";
constexpr std::string_view kVersionText = PELMO_VERSION_TEXT;
constexpr PackageVersion kVersion{PELMO_VERSION_MAJOR, PELMO_VERSION_MINOR, PELMO_VERSION_PATCH};
constexpr int kDefaultWindowIconSize = 32;

WindowSettings mainWindow() {
  WindowSettings w;
  // The label is the key AppSettings::window matches, so renaming it here breaks lookups of
  // "main".
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 1280;
  w.height = 800;
  w.minWidth = 900;
  w.minHeight = 600;
  w.center = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.fullscreen = w.maximized = false;
  w.focus = w.focusable = w.visible = true;
  w.decorations = w.shadow = true;
  w.titleBarStyle = TitleBarStyle::Visible;
  w.hiddenTitle = false;
  w.transparent = false;
  w.alwaysOnTop = w.alwaysOnBottom = w.visibleOnAllWorkspaces = false;
  w.contentProtected = w.skipTaskbar = false;
  w.dragDropEnabled = true;
  w.zoomHotkeysEnabled = false;
  w.allowLinkPreview = true;
  w.generalAutofillEnabled = true;
  return w;
}

SecuritySettings securitySettings(const BuildSettings& build) {
  SecuritySettings s;
  s.contentSecurityPolicy = contentSecurityPolicyFor(build.productDomain, build.appOrigin);
  s.freezeObjectPrototype = false;
  s.cspModificationDisabled = false;
  s.localFileProtocol = LocalFileProtocol{false, {}};
  s.isolation = IsolationPattern::Direct;
  return s;
}

std::map<std::string, nlohmann::json> serviceSections(const BuildSettings& build) {
  std::map<std::string, nlohmann::json> sections;
  // nlohmann reads a brace list of pairs that each start with a string as an object, so this
  // becomes {"desktop": {"schemes": ["pelmo"]}}.
  sections["deep-link"] = {{"desktop", {{"schemes", nlohmann::json::array({"pelmo"})}}}};
  // The build settings supply the host and the key; the double-brace names are plain text here and
  // stay in the endpoint unreplaced.
  sections["updater"] = {
      {"endpoints",
       nlohmann::json::array({"https://" + std::string(build.updateHost) +
                              "/api/v1/desktop/update/{{target}}/{{arch}}/{{current_version}}"})},
      {"pubkey", std::string(build.updatePubkey)},
  };
  return sections;
}

}  // namespace

// The pointer goes into services, so it holds only while the settings live and the entry stays.
const nlohmann::json* AppSettings::serviceSection(std::string_view name) const {
  auto it = services.find(std::string(name));
  return it == services.end() ? nullptr : &it->second;
}

const WindowSettings* AppSettings::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

// Gives an origin only when the policy's fixed connect sources miss it. With the domain
// example.com, the host shop.example.com over https gives nullopt, while the same host over http
// or on port 8443 gives its origin. Text that does not parse, or a scheme other than http and
// https, gives nullopt too.
std::optional<std::string> connectSourceFor(std::string_view appOrigin, std::string_view productDomain) {
  auto parsed = url::Url::parse(appOrigin);
  if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http")) return std::nullopt;
  const std::string host = parsed->hostname();
  // "http://localhost:*" and "https://localhost:*" admit every port of localhost.
  if (host == "localhost") return std::nullopt;
  // "https://*.<domain>" and "https://<domain>" admit that host on the default port only.
  const std::string domain(productDomain);
  // The leading dot keeps a host such as notexample.com from passing as a subdomain of
  // example.com, and the size test wants at least one character before that dot.
  const bool underDomain = host == domain || (host.size() > domain.size() + 1 && host.ends_with("." + domain));
  if (parsed->scheme() == "https" && parsed->port().empty() && underDomain) return std::nullopt;
  return parsed->origin();
}

std::string contentSecurityPolicyFor(std::string_view productDomain, std::string_view appOrigin) {
  const std::string domain(productDomain);
  std::string connect = "connect-src 'self' https://*." + domain + " https://" + domain +
                        " http://localhost:* https://localhost:*";
  // Sources are parted by spaces, so the extra one joins connect-src before the semicolon below
  // ends the directive.
  if (auto extra = connectSourceFor(appOrigin, productDomain)) connect += " " + *extra;
  return "default-src 'self'; " + connect + "; "
         "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: https:; "
         "font-src 'self' data: https:;";
}

PrintingSettings builtInPrinting() {
  const BuildSettings& build = buildSettings();
  return PrintingSettings{build.silentPrinting, std::string(build.receiptPrinter), std::string(build.pagePrinter),
                          build.paperWidthMm};
}

CashDrawerSettings builtInCashDrawer() {
  const BuildSettings& build = buildSettings();
  return CashDrawerSettings{std::string(build.cashDrawerPrinter), build.cashDrawerPin, build.cashDrawerPulseOnMs,
                            build.cashDrawerPulseOffMs};
}

TillSettings builtInTill() {
  const BuildSettings& build = buildSettings();
  return TillSettings{build.tillMode, std::string(build.tillExitKeys)};
}

AppConfig buildAppConfig() {
  const BuildSettings& build = buildSettings();
  AppConfig config;

  AppSettings& s = config.settings;
  s.productName = std::string(kProductName);
  s.version = std::string(kVersionText);
  s.identifier = "com.pelmo.app";
  s.windows.push_back(mainWindow());
  s.webAppOrigin = std::string(build.appOrigin);
  s.security = securitySettings(build);
  s.globalPageApi = false;
  s.macosPrivateApi = false;
  s.developmentUrl = "http://localhost:3000/";
  s.packagedContentDir = "../src";
  s.bundleIcons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                   "icons/icon.icns", "icons/icon.ico"};
  s.services = serviceSections(build);
  s.printing = builtInPrinting();
  s.cashDrawer = builtInCashDrawer();
  s.till = builtInTill();
  s.storage = StorageSettings{build.storageQuotaBytes};

  config.package = PackageIdentity{
      .name = std::string(kProductName),
      .version = kVersion,
      .versionText = std::string(kVersionText),
      .authors = "Pelmo",
      .description = "Pelmo Desktop App",
      .packageName = "pelmo-desktop",
  };
  config.defaultWindowIcon = renderProductMark(kDefaultWindowIconSize);
  return config;
}

AppConfig buildAppConfig(const DevelopmentMode& development) {
  AppConfig config = buildAppConfig();
  AppSettings& s = config.settings;
  s.development = development;
  if (!development.appUrl.empty()) {
    s.webAppOrigin = development.appUrl;
    s.security.contentSecurityPolicy = contentSecurityPolicyFor(buildSettings().productDomain, development.appUrl);
  }
  return config;
}

}  // namespace pelmo::config
