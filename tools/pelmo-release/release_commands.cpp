#include "release_commands.h"

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include <pelmo/config/bundle_kind.h>
#include <pelmo/archive/extract.h>
#include <pelmo/datetime/rfc3339.h>
#include <pelmo/minisign/base64.h>
#include <pelmo/minisign/sign.h>
#include <pelmo/minisign/verify.h>
#include <pelmo/process/run.h>
#include <pelmo/semver/semver.h>
#include <pelmo/update/installer.h>

#include "deb_package.h"

namespace pelmo::release {
namespace fs = std::filesystem;
namespace {

// Reads in binary so that packages and signed texts keep their exact bytes. The whole file is held
// in memory. An empty file gives an empty string, which callers can tell from nullopt, the case
// already reported to `err`.
std::optional<std::string> readText(const fs::path& path, std::ostream& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "pelmo-release: cannot read `" << path.string() << "`: " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeText(const fs::path& path, std::string_view text, std::ostream& err) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    err << "pelmo-release: cannot write `" << path.string() << "`: " << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

// A view, not a copy: the text must outlive the span, so callers keep the string in a local while
// the bytes are in use.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64Of(std::string_view text) { return base64::encode(bytesOf(text)); }

// Checks only the alphabet, not the length or where the padding stands; decoding is left to the
// consumer. An empty text is refused. The cast is needed because isalnum is undefined for negative
// char values.
bool isBase64Text(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
  }
  return true;
}

// A base64 text given on the command line, or @FILE: a key or signature file as keygen,
// sign and minisign write them, or a file holding its base64 text.
std::optional<std::string> textArgument(const std::string& value, std::string_view what, std::ostream& err) {
  // The base64 alphabet has no '@', so a leading one cannot be confused with a key or signature
  // given directly. A direct value is passed on unchecked.
  if (value.empty() || value[0] != '@') return value;
  const std::string file = value.substr(1);
  auto text = readText(file, err);
  if (!text) return std::nullopt;
  // A file in minisign's own format is encoded whole, comment lines and final newline included,
  // which is the form keygen and sign print. Only a file already holding base64 has its trailing
  // blanks and line ends trimmed, since isBase64Text would reject them.
  if (text->starts_with("untrusted comment:")) return base64Of(*text);
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) text->pop_back();
  if (isBase64Text(*text)) return text;
  err << "pelmo-release: `" << file << "` is not a minisign " << what << " file (as keygen and sign write "
      << "them, beginning with \"untrusted comment:\") nor the base64 text of one\n";
  return std::nullopt;
}

int usage(std::ostream& err, std::string_view line) {
  err << "usage: pelmo-release " << line << "\n";
  return 2;
}

// The first element is the program and the rest its arguments, so argv must not be empty. A
// program that cannot be started counts as status 1; otherwise the child's own status is returned.
int runAndWait(const std::vector<std::string>& argv, std::ostream& err) {
  auto ran = process::runToEnd(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (!ran) {
    err << "pelmo-release: cannot start `" << argv[0] << "`: " << ran.error() << "\n";
    return 1;
  }
  return ran->status;
}

// Writes PACKAGE.minisig and prints its base64 text.
int signPackage(const std::string& secretFile, const std::string& package, minisign::SignOptions options,
                bool withMinisign, std::ostream& out, std::ostream& err) {
  const std::string signatureFile = package + ".minisig";
  // Also applies to an explicitly empty --trusted-comment. For the package out/a.deb the comment
  // becomes "file:a.deb", without the directory.
  if (options.trustedComment.empty()) options.trustedComment = "file:" + fs::path(package).filename().string();

  if (withMinisign) {
    std::vector<std::string> command = {"minisign", "-S", "-s", secretFile, "-m", package, "-x", signatureFile,
                                        "-t", options.trustedComment};
    if (options.algorithm == minisign::SignatureAlgorithm::Legacy) command.push_back("-l");
    // A failing tool's status is handed on as this command's own, and the signature file is then
    // not read.
    if (int status = runAndWait(command, err); status != 0) return status;
  } else {
    auto secretText = readText(secretFile, err);
    if (!secretText) return 1;
    auto secret = minisign::parseSecretKey(*secretText);
    if (!secret) {
      err << "pelmo-release: " << secret.error() << "\n";
      return 1;
    }
    auto bytes = readText(package, err);
    if (!bytes) return 1;
    auto signature = minisign::signatureFileText(*secret, bytesOf(*bytes), options);
    if (!signature) {
      err << "pelmo-release: " << signature.error() << "\n";
      return 1;
    }
    if (!writeText(signatureFile, *signature, err)) return 1;
  }
  // Both branches end with the signature in a file, so reading it back lets one piece of code
  // print it whichever signer made it.
  auto written = readText(signatureFile, err);
  if (!written) return 1;
  out << base64Of(*written) << "\n";
  return 0;
}

}  // namespace

int pack(const Args& args, std::ostream& out, std::ostream& err) {
  constexpr std::string_view kLine = "pack [--version VERSION] [--sign SECRET_KEY_FILE] BUNDLE_DIR PACKAGE";
  std::string version = PELMO_RELEASE_VERSION;
  std::optional<std::string> secretFile;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--version" && i + 1 < args.size()) version = args[++i];
    else if (args[i] == "--sign" && i + 1 < args.size()) secretFile = args[++i];
    else positional.push_back(args[i]);
  }
  if (positional.size() != 2) return usage(err, kLine);
  const fs::path bundle = positional[0];
  const std::string& package = positional[1];
  if (!fs::is_directory(bundle)) {
    err << "pelmo-release: `" << bundle.string() << "` is not a directory\n";
    return 1;
  }
  if (auto parsed = semver::parse(version); !parsed) {
    err << "pelmo-release: version `" << version << "`: " << parsed.error() << "\n";
    return 1;
  }

  if (package.ends_with(".deb")) {
    auto built = buildDebPackage({bundle, package, version, PELMO_RELEASE_MAINTAINER, PELMO_RELEASE_HOMEPAGE});
    if (!built) {
      err << "pelmo-release: " << built.error() << "\n";
      return 1;
    }
  } else if (package.ends_with(".tar.gz") || package.ends_with(".tgz")) {
    // The installer replaces only directories that carry the marker, whose first line names
    // the version the package is.
    const fs::path marker = bundle / std::string(update::kBundleMarker);
    if (!writeText(marker, version + "\n", err)) return 1;
    auto packed = archive::packBundle(bundle, package);
    if (!packed) {
      err << "pelmo-release: " << packed.error() << "\n";
      return 1;
    }
  } else {
    err << "pelmo-release: `" << package << "` must end in .tar.gz (the \"app\" update package) or .deb (the Debian package)\n";
    return 2;
  }
  out << package << "\n";
  if (!secretFile) return 0;
  return signPackage(*secretFile, package, {}, false, out, err);
}

int keygen(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) return usage(err, "keygen PUBLIC_KEY_FILE SECRET_KEY_FILE");
  const auto secret = minisign::generateSecretKey();
  const std::string publicText = minisign::publicKeyFileText(secret.publicKey());
  if (!writeText(args[0], publicText, err)) return 1;
  {
    // The secret key file is created empty and limited to its owner before the key is written.
    // Writing first would expose the key under the default mode until the permissions changed. The
    // truncating write below keeps the mode.
    std::ofstream touch(args[1], std::ios::trunc);
  }
  fs::permissions(args[1], fs::perms::owner_read | fs::perms::owner_write);
  if (!writeText(args[1], minisign::secretKeyFileText(secret), err)) return 1;
  out << "public key (the updater's \"pubkey\" setting): " << base64Of(publicText) << "\n";
  return 0;
}

int sign(const Args& args, std::ostream& out, std::ostream& err) {
  bool withMinisign = false;
  minisign::SignOptions options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--with-minisign") withMinisign = true;
    else if (args[i] == "--legacy") options.algorithm = minisign::SignatureAlgorithm::Legacy;
    else if (args[i] == "--trusted-comment" && i + 1 < args.size()) options.trustedComment = args[++i];
    else positional.push_back(args[i]);
  }
  if (positional.size() != 2) {
    return usage(err, "sign [--with-minisign] [--legacy] [--trusted-comment TEXT] SECRET_KEY_FILE PACKAGE");
  }
  return signPackage(positional[0], positional[1], options, withMinisign, out, err);
}

int verify(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 3) return usage(err, "verify PUBKEY SIGNATURE PACKAGE");
  auto pubkey = textArgument(args[0], "public key", err);
  if (!pubkey) return 1;
  auto signature = textArgument(args[1], "signature", err);
  // Read before the signature is checked, so one run reports both a bad signature argument and an
  // unreadable package.
  auto package = readText(args[2], err);
  if (!pubkey || !signature || !package) return 1;
  auto verified = minisign::verify(*pubkey, *signature, bytesOf(*package));
  if (!verified) {
    err << verified.error() << "\n";
    return 1;
  }
  out << "Signature and comment signature verified\n";
  return 0;
}

int unpack(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) return usage(err, "unpack PACKAGE NEW_DIR");
  auto package = readText(args[0], err);
  if (!package) return 1;
  const fs::path target = args[1];
  std::error_code error;
  // create_directory returns false without an error when the directory already exists, hence the
  // optional suffix. Parent directories are not created.
  if (!fs::create_directory(target, error)) {
    err << "pelmo-release: `" << target.string() << "` must be a new directory"
        << (error ? ": " + error.message() : std::string()) << "\n";
    return 1;
  }
  auto extracted = archive::extractBundle(bytesOf(*package), target, update::deploymentLimits().archive);
  if (!extracted) {
    // The directory was made by this run, so removing it with a partial extraction cannot take
    // older files along.
    fs::remove_all(target, error);
    err << extracted.error() << "\n";
    return 1;
  }
  out << target.string() << "\n";
  return 0;
}

// Every platform key an updater of this program asks for: each target's, for each kind of
// package, without a custom target.
std::vector<std::string> selectedPlatformKeys() {
  std::vector<std::string> keys;
  for (const config::TargetConstants* target : {&config::kLinuxTarget, &config::kMacosTarget}) {
    std::vector<std::string_view> kinds(config::kMarkedBundleKinds.begin(), config::kMarkedBundleKinds.end());
    // The target's own kind is added to the marked ones, so keys for bundles of either sort are
    // collected.
    kinds.push_back(target->bundleKind);
    for (std::string_view kind : kinds) {
      for (const auto& key : config::updaterPlatformKeys(*target, kind)) {
        // Different kinds can yield the same key; the first occurrence is kept.
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
      }
    }
  }
  return keys;
}

int manifest(const Args& args, std::ostream& out, std::ostream& err) {
  constexpr std::string_view kLine =
      "manifest --version VERSION [--notes TEXT] [--pub-date RFC3339] [--rollout SHARE] "
      "(--platform KEY=URL@SIGFILE | --app URL@SIGFILE | --deb URL@SIGFILE) ...";
  nlohmann::ordered_json manifest;
  nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
  const std::string linuxKey = std::string(config::kLinuxTarget.updaterOs) + "-" + std::string(config::kLinuxTarget.arch);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    if (i + 1 >= args.size()) return usage(err, kLine);
    std::string value = args[++i];
    // The Linux packages by kind: the "app" archive and the Debian package.
    if (flag == "--app" || flag == "--deb") {
      value = linuxKey + "-" + flag.substr(2) + "=" + value;
      flag = "--platform";
    }
    if (flag == "--version") {
      auto parsed = semver::parse(value);
      if (!parsed) {
        err << "pelmo-release: version `" << value << "`: " << parsed.error() << "\n";
        return 1;
      }
      manifest["version"] = parsed->toString();
    } else if (flag == "--notes") {
      manifest["notes"] = value;
    } else if (flag == "--pub-date") {
      auto parsed = datetime::parseRfc3339(value);
      if (!parsed) {
        err << "pelmo-release: date `" << value << "`: " << parsed.error() << "\n";
        return 1;
      }
      manifest["pub_date"] = *datetime::formatRfc3339(*parsed);
    } else if (flag == "--rollout") {
      // The share of machines that take the release automatically; 0 stops it.
      char* end = nullptr;
      const double share = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(share >= 0 && share <= 100)) {
        err << "pelmo-release: --rollout takes a share from 0 to 100, not `" << value << "`\n";
        return 2;
      }
      manifest["rollout"] = share;
    } else if (flag == "--platform") {
      const auto equals = value.find('=');
      const auto at = value.rfind('@');
      if (equals == std::string::npos || at == std::string::npos || at < equals) {
        err << "pelmo-release: --platform takes KEY=URL@SIGFILE\n";
        return 2;
      }
      auto signature = readText(value.substr(at + 1), err);
      if (!signature) return 1;
      const std::string key = value.substr(0, equals);
      const std::string url = value.substr(equals + 1, at - equals - 1);
      const auto selected = selectedPlatformKeys();
      if (std::find(selected.begin(), selected.end(), key) == selected.end()) {
        err << "pelmo-release: warning: no updater asks for the platform key `" << key
            << "` (unless a page passes it as its target); Linux ones are " << linuxKey << "-app, " << linuxKey
            << "-deb and " << linuxKey << "\n";
      }
      if (!url.starts_with("https://")) {
        err << "pelmo-release: warning: `" << url << "` is not an https URL: shops would download the package without TLS\n";
      }
      platforms[key] = {{"url", url}, {"signature", base64Of(*signature)}};
    } else {
      err << "pelmo-release: unknown option `" << flag << "`\n";
      return 2;
    }
  }
  if (!manifest.contains("version") || platforms.empty()) return usage(err, kLine);
  manifest["platforms"] = std::move(platforms);
  out << manifest.dump(2) << "\n";
  return 0;
}

}  // namespace pelmo::release
