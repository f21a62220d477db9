#include "deb_package.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <pelmo/config/build_settings.h>
#include <pelmo/config/bundle_kind.h>
#include <pelmo/process/run.h>

#include "debian_files.h"

namespace pelmo::release {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPackageName = "pelmo-desktop";
// The programs the package starts besides its own: the system opener for receipts and
// links, and pkexec for the install helper.
constexpr std::string_view kStartedPrograms = "xdg-utils, pkexec";
// The libraries the program opens when first needed rather than naming them in its executable
// (the update client's and the printer's), so dpkg-shlibdeps does not see them. poppler is the
// roll cutter's, which names it.
constexpr std::string_view kOpenedLibraries = "libcurl4 (>= 7.85.0), libcups2 (>= 1.7.0)";

// The search goes on behind the inserted text, so a `to` that contains `from` does not loop: a to
// aa turns aba into aabaa. An empty `from` would match at every position and never finish.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

Result<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read `" + path.string() + "`");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result<void> writeFile(const fs::path& path, std::string_view text, fs::perms perms = fs::perms(0644)) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) return fail("cannot write `" + path.string() + "`");
  }
  // Set explicitly, since the mode of a newly created file depends on the umask and an existing
  // file keeps its old one. The stream is closed by then.
  std::error_code error;
  fs::permissions(path, perms, error);
  if (error) return fail("cannot set the mode of `" + path.string() + "`: " + error.message());
  return {};
}

// Runs a packaging tool; its standard output is the result, its errors the failure text.
Result<std::string> runTool(const std::string& program, const std::vector<std::string>& arguments,
                            const fs::path& workingDirectory = {}) {
  process::RunOptions options;
  options.workingDirectory = workingDirectory.string();
  options.captureOutput = true;
  options.captureErrors = true;
  // Two failures are told apart: a program that could not be started, and one that ran and
  // reported an error. The second carries the tool's own error text, without its trailing
  // newlines.
  auto ran = process::runToEnd(program, arguments, options);
  if (!ran) return fail("cannot start `" + program + "`: " + ran.error());
  if (!ran->succeeded()) {
    std::string errors = ran->errors;
    while (!errors.empty() && errors.back() == '\n') errors.pop_back();
    return fail("`" + program + "` failed (status " + std::to_string(ran->status) + "): " + errors);
  }
  return ran->output;
}

// A file shorter than four bytes makes the read fail, and so counts as not ELF.
bool isElf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// Debian's modes: directories 0755, files 0755 when anyone may run them, else 0644.
void normaliseModes(const fs::path& root) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // Setting permissions follows a link and would change its target, so links are left alone.
    if (it->is_symlink(error)) continue;
    // Any one of the three execute bits is enough: 0750 becomes 0755, and 0640 becomes 0644.
    const bool executable = (it->status(error).permissions() & fs::perms(0111)) != fs::perms::none;
    fs::permissions(it->path(), it->is_directory(error) || executable ? fs::perms(0755) : fs::perms(0644), error);
  }
}

// Installed-Size: the files' sizes in KiB, each rounded up, and one for every other entry.
std::uintmax_t installedKiB(const fs::path& root) {
  std::uintmax_t total = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // DEBIAN holds control data that is not installed as files, so the whole folder is left out of
    // the sum.
    if (it->path().filename() == "DEBIAN" && it->is_directory(error)) {
      it.disable_recursion_pending();
      continue;
    }
    // A file of 1 or 1024 bytes counts 1, one of 1025 bytes counts 2 and an empty one 0.
    // Directories and links count 1.
    total += it->is_regular_file(error) && !it->is_symlink(error) ? (it->file_size(error) + 1023) / 1024 : 1;
  }
  return total;
}

std::vector<std::string> relativeFiles(const fs::path& root, const std::vector<fs::path>& of) {
  std::vector<std::string> files;
  for (const auto& path : of) files.push_back(fs::relative(path, root).string());
  return files;
}

// The package's time, from SOURCE_DATE_EPOCH when set.
std::tm packageTime() {
  // A fixed SOURCE_DATE_EPOCH, in seconds, gives repeated builds the same date and year. An empty
  // value counts as unset, and UTC keeps the builder's time zone out.
  std::time_t now = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) now = std::strtoll(epoch, nullptr, 10);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return utc;
}

// The date of a Debian changelog entry (RFC 5322).
std::string changelogDate() {
  // The names come from tables because strftime would follow the locale. tm_wday starts at 0 for
  // Sunday, tm_mon at 0 for January, and tm_year counts from 1900: second 0 gives "Thu, 01 Jan
  // 1970 00:00:00 +0000".
  const std::tm utc = packageTime();
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

class DebBuild {
 public:
  explicit DebBuild(const DebPackage& package) : package_(package) {}
  // Cleans up on success and on every early return of run. stage_ is still empty when run failed
  // before making the folder, and a removal error is ignored.
  ~DebBuild() {
    std::error_code error;
    if (!stage_.empty()) fs::remove_all(stage_, error);
  }

  Result<void> run() {
    std::error_code error;
    tree_ = fs::absolute(package_.tree, error).lexically_normal();
    // A path such as /build/tree/ keeps its last slash through lexically_normal and then has an
    // empty filename. Dropping it matters to pointAtInstalledBundle, which adds one slash of its
    // own to form the search text.
    if (!tree_.empty() && tree_.filename().empty()) tree_ = tree_.parent_path();
    if (!fs::is_directory(tree_, error)) {
      return fail("`" + package_.tree.string() + "` is not a directory");
    }
    for (std::string_view program : {"pelmo-desktop", "pelmo-install-helper"}) {
      if (!fs::is_regular_file(tree_ / program, error)) {
        return fail("`" + package_.tree.string() + "` holds no `" + std::string(program) +
                    "`: install the build first (cmake --install BUILD --prefix TREE)");
      }
    }
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
    // holds the real path.
    std::string pattern = (fs::temp_directory_path() / "pelmo-deb-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail("cannot make a staging directory");
    stage_ = pattern;
    root_ = stage_ / "root";
    // The leading slash is cut off because joining a path with an absolute one would discard
    // root_.
    bundle_ = root_ / std::string(kDebBundleDir).substr(1);

    if (auto r = layOutBundle(); !r) return r;
    if (auto r = layOutShare(); !r) return r;
    if (auto r = layOutEtc(); !r) return r;
    if (auto r = writeDocuments(); !r) return r;
    // Runs before DEBIAN exists; writeControl gives its files their modes itself.
    normaliseModes(root_);
    if (auto r = writeControl(); !r) return r;
    // --root-owner-group records root as the owner of all entries, so the build needs no root
    // rights.
    auto built = runTool("dpkg-deb", {"--root-owner-group", "-Zxz", "--build", root_.string(),
                                      fs::absolute(package_.output).string()});
    if (!built) return fail(built.error());
    return {};
  }

 private:
  Result<void> layOutBundle() {
    std::error_code error;
    fs::create_directories(bundle_, error);
    if (error) return fail("cannot make `" + bundle_.string() + "`: " + error.message());
    for (const auto& entry : fs::directory_iterator(tree_, error)) {
      // share/ goes to /usr/share and etc/ to /etc (layOutShare, layOutEtc).
      if (entry.path().filename() == "share" || entry.path().filename() == "etc") continue;
      fs::copy(entry.path(), bundle_ / entry.path().filename(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
      if (error) return fail("cannot copy `" + entry.path().string() + "`: " + error.message());
    }
    // The bundle marker names the package's version.
    if (auto r = writeFile(bundle_ / ".pelmo-bundle", package_.version + "\n"); !r) return r;
    for (auto it = fs::recursive_directory_iterator(bundle_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (it->is_regular_file(error) && !it->is_symlink(error) && isElf(it->path())) elfFiles_.push_back(it->path());
    }
    for (const auto& file : elfFiles_) {
      auto stripped = runTool("strip", {"--strip-unneeded", "--remove-section=.comment", "--remove-section=.note",
                                        file.string()});
      if (!stripped) return fail(stripped.error());
    }
    // After stripping, which rewrites the file: the program reports the kind "deb".
    const fs::path program = bundle_ / "pelmo-desktop";
    auto text = readFile(program);
    if (!text) return fail(text.error());
    std::vector<std::uint8_t> bytes(text->begin(), text->end());
    if (auto marked = config::writeBundleKindMarker(bytes, "deb"); !marked) {
      return fail("`" + program.string() + "`: " + marked.error());
    }
    if (auto r = writeFile(program, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                           fs::perms(0755));
        !r) {
      return r;
    }
    fs::create_directories(root_ / "usr/bin", error);
    for (std::string_view command : {"pelmo-desktop", "pelmo-settings"}) {
      // A bundle without the settings tool (the update tests' stand-in) has no command for it.
      if (!fs::exists(bundle_ / command, error)) continue;
      fs::create_symlink(std::string(kDebBundleDir) + "/" + std::string(command), root_ / "usr/bin" / command, error);
      if (error) return fail("cannot link /usr/bin/" + std::string(command) + ": " + error.message());
    }
    return {};
  }

  // The tree's share/ goes to /usr/share; the files that name the bundle's path (the desktop
  // entry's Exec, the polkit action's program) then name /opt/pelmo.
  // A file of the tree that names the bundle where it was built names it where the package
  // installs it.
  Result<void> pointAtInstalledBundle(const fs::path& file) const {
    auto text = readFile(file);
    if (!text) return fail(text.error());
    // With the tree at /build/tree, /build/tree/pelmo-desktop becomes /opt/pelmo/pelmo-desktop.
    // The slash at the end of the search text keeps a neighbour such as /build/tree2 from
    // matching.
    replaceAll(*text, tree_.string() + "/", std::string(kDebBundleDir) + "/");
    return writeFile(file, *text);
  }

  Result<void> layOutShare() {
    std::error_code error;
    const fs::path share = root_ / "usr/share";
    fs::create_directories(share, error);
    // share/ is optional, and so are the two folders below whose files name the bundle.
    if (!fs::is_directory(tree_ / "share", error)) return {};
    fs::copy(tree_ / "share", share, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) return fail("cannot copy `" + (tree_ / "share").string() + "`: " + error.message());
    for (const fs::path folder : {share / "applications", share / "polkit-1/actions"}) {
      if (!fs::is_directory(folder, error)) continue;
      for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (auto r = pointAtInstalledBundle(entry.path()); !r) return r;
      }
    }
    // Debian keeps manual pages compressed.
    if (fs::is_directory(share / "man", error)) {
      std::vector<std::string> pages;
      for (auto it = fs::recursive_directory_iterator(share / "man", error);
           !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error) && it->path().extension() != ".gz") pages.push_back(it->path().string());
      }
      // gzip without file names would work on standard input, so it is not run when there are no
      // pages. The -n option leaves name and time out of the result, which keeps builds
      // repeatable.
      if (!pages.empty()) {
        pages.insert(pages.begin(), "-9n");
        if (auto zipped = runTool("gzip", pages); !zipped) return fail(zipped.error());
      }
    }
    return {};
  }

  // The tree's etc/ (the autostart entry, where the deployment turns it on) goes to /etc, each
  // file a conffile the administrator may change; entries that name the bundle name /opt/pelmo.
  Result<void> layOutEtc() {
    std::error_code error;
    if (!fs::is_directory(tree_ / "etc", error)) return {};
    // Unlike in share/, links are followed here, so real files arrive in etc/. The copy makes etc
    // itself but not its parent, which layOutBundle has already created.
    fs::copy(tree_ / "etc", root_ / "etc", fs::copy_options::recursive, error);
    if (error) return fail("cannot copy `" + (tree_ / "etc").string() + "`: " + error.message());
    for (auto it = fs::recursive_directory_iterator(root_ / "etc", error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      if (auto r = pointAtInstalledBundle(it->path()); !r) return r;
      // The path relative to root_ gets its slash back, so root_/etc/a.conf is listed as
      // /etc/a.conf.
      conffiles_ += "/" + fs::relative(it->path(), root_).string() + "\n";
    }
    return {};
  }

  Result<void> writeDocuments() {
    std::error_code error;
    const fs::path doc = root_ / "usr/share/doc" / std::string(kPackageName);
    const fs::path overrides = root_ / "usr/share/lintian/overrides";
    fs::create_directories(doc, error);
    fs::create_directories(overrides, error);
    if (error) return fail("cannot make the documents' folders: " + error.message());
    if (auto r = writeFile(doc / "copyright", fill(debian::copyright)); !r) return r;
    if (auto r = writeFile(doc / "changelog", fill(debian::changelog)); !r) return r;
    // gzip replaces changelog with changelog.gz, so this has to come before the checksums are
    // taken.
    if (auto zipped = runTool("gzip", {"-9n", (doc / "changelog").string()}); !zipped) return fail(zipped.error());
    return writeFile(overrides / std::string(kPackageName), debian::lintian_overrides);
  }

  Result<void> writeControl() {
    std::error_code error;
    const fs::path control = root_ / "DEBIAN";
    fs::create_directories(control, error);
    if (auto r = writeFile(control / "postinst", fill(debian::postinst), fs::perms(0755)); !r) return r;
    if (auto r = writeFile(control / "postrm", debian::postrm, fs::perms(0755)); !r) return r;

    // dpkg-shlibdeps reads a debian/control of the package being built.
    fs::create_directories(stage_ / "debian", error);
    if (auto r = writeFile(stage_ / "debian/control", "Source: pelmo-desktop\n\nPackage: pelmo-desktop\nArchitecture: amd64\n");
        !r) {
      return r;
    }
    std::vector<std::string> arguments = {"-O"};
    for (const auto& file : relativeFiles(stage_, elfFiles_)) arguments.push_back("-e" + file);
    auto shlibs = runTool("dpkg-shlibdeps", arguments, stage_);
    if (!shlibs) return fail(shlibs.error());
    std::string depends;
    constexpr std::string_view kField = "shlibs:Depends=";
    if (const auto at = shlibs->find(kField); at != std::string::npos) {
      depends = shlibs->substr(at + kField.size());
      depends = depends.substr(0, depends.find('\n'));
    }
    depends += (depends.empty() ? "" : ", ") + std::string(kOpenedLibraries) + ", " + std::string(kStartedPrograms);

    std::string text = fill(debian::control);
    // Without a key no update ever verifies: the package says so where apt shows it.
    replaceAll(text, "{{updates}}",
               config::buildSettings().updatePubkey.empty()
                   ? "This build has no update key: it never updates itself. Install newer\n releases with apt."
                   : "It updates itself with packages signed by Pelmo.");
    replaceAll(text, "{{installed_size}}", std::to_string(installedKiB(root_)));
    replaceAll(text, "{{depends}}", depends);
    if (auto r = writeFile(control / "control", text); !r) return r;
    if (!conffiles_.empty()) {
      if (auto r = writeFile(control / "conffiles", conffiles_); !r) return r;
    }

    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (it->path() == control) {
        it.disable_recursion_pending();
      } else if (it->is_regular_file(error) && !it->is_symlink(error)) {
        files.push_back(it->path());
      }
    }
    auto sums = runTool("md5sum", relativeFiles(root_, files), root_);
    if (!sums) return fail(sums.error());
    return writeFile(control / "md5sums", *sums);
  }

  std::string fill(std::string_view templateText) const {
    std::string text(templateText);
    replaceAll(text, "{{version}}", package_.version);
    replaceAll(text, "{{maintainer}}", package_.maintainer);
    replaceAll(text, "{{homepage}}", package_.homepage);
    replaceAll(text, "{{bundle}}", kDebBundleDir);
    replaceAll(text, "{{date}}", changelogDate());
    replaceAll(text, "{{year}}", std::to_string(packageTime().tm_year + 1900));
    return text;
  }

  // Held by reference, so the caller's package must outlive the build.
  const DebPackage& package_;
  fs::path tree_;
  fs::path stage_;
  fs::path root_;
  fs::path bundle_;
  std::vector<fs::path> elfFiles_;
  std::string conffiles_;  // DEBIAN/conffiles, one absolute path a line
};

}  // namespace

// The temporary lives until run has returned its result, and then its destructor removes the
// staging folder.
Result<void> buildDebPackage(const DebPackage& package) { return DebBuild(package).run(); }

// Version 1.2.0 gives pelmo-desktop_1.2.0_amd64.deb. The architecture is fixed here and in the
// stub of writeControl, and the two must agree.
std::string debFileName(std::string_view version) {
  return std::string(kPackageName) + "_" + std::string(version) + "_amd64.deb";
}

}  // namespace pelmo::release
