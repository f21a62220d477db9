// Grants in the declaration's form, read from a settings file or a grants file with the place
// of every fault. The rules are those the configure step applies to the build's declaration
// (config/access/cmake/DeploymentGrants.cmake), and its URL patterns are compiled here.

#include <pelmo/config/deployment_grants.h>

#include <pelmo/trusted/trusted_folder.h>
#include <pelmo/urlpattern/url_pattern.h>

namespace pelmo::config {
namespace {

using json::LocatedError;
using json::LocatedValue;

constexpr std::string_view kContextForm = "\"local\" or {\"remote\": pattern}";

class GrantReader {
 public:
  GrantReader(const std::string& path, bool allow, std::vector<LocatedError>& errors)
      : path_(path), allow_(allow), errors_(errors) {}

  std::vector<GrantDeclaration> list(const LocatedValue& list) {
    std::vector<GrantDeclaration> grants;
    if (list.kind() != LocatedValue::Kind::Array) {
      add(list, path_, "must be a list of grants, not " + list.describe());
      return grants;
    }
    for (std::size_t i = 0; i < list.items().size(); ++i) {
      if (auto grant = this->grant(list.items()[i], json::itemPath(path_, i))) grants.push_back(std::move(*grant));
    }
    return grants;
  }

 private:
  std::optional<GrantDeclaration> grant(const LocatedValue& value, const std::string& where) {
    if (value.kind() != LocatedValue::Kind::Object) {
      add(value, where, "must be a grant (an object), not " + value.describe());
      return std::nullopt;
    }
    const std::size_t faults = errors_.size();
    labelFault_ = false;
    GrantDeclaration grant;
    bool haveCommand = false, haveContext = false;
    for (const auto& member : value.members()) {
      const std::string at = json::memberPath(where, member.name);
      if (member.name == "command") {
        haveCommand = true;
        grant.command = command(member.value, at);
      } else if (member.name == "context") {
        haveContext = true;
        grant.remote = context(member.value, at);
      } else if (member.name == "windows") {
        grant.windows = labels(member.value, at);
      } else if (member.name == "webviews") {
        grant.webviews = labels(member.value, at);
      } else {
        errors_.push_back({member.position, at, "unknown member (a grant has command, context, windows and webviews)"});
      }
    }
    if (!haveCommand) add(value, where, "has no command");
    if (!haveContext) add(value, where, "has no context (" + std::string(kContextForm) + ")");
    // A denial applies to every page of its context; only grants need labels.
    if (allow_ && grant.windows.empty() && grant.webviews.empty() && !labelFault_) {
      add(value, where, "covers no window and no web view");
    }
    if (errors_.size() != faults) return std::nullopt;
    return grant;
  }

  std::string command(const LocatedValue& value, const std::string& at) {
    if (value.kind() != LocatedValue::Kind::String) {
      add(value, at, "must be a string, not " + value.describe());
    } else if (value.text().empty()) {
      add(value, at, "is empty");
    } else if (!isImplementedCommand(value.text())) {
      add(value, at, "no service implements the command " + json::quoted(value.text()));
    }
    return value.text();
  }

  std::optional<std::string> context(const LocatedValue& value, const std::string& at) {
    if (value.kind() == LocatedValue::Kind::String && value.text() == "local") return std::nullopt;
    const LocatedValue::Member* remote = value.kind() == LocatedValue::Kind::Object ? value.find("remote") : nullptr;
    if (remote == nullptr || value.members().size() != 1) {
      add(value, at, "must be " + std::string(kContextForm) + ", not " + value.describe());
      return std::nullopt;
    }
    const std::string patternAt = json::memberPath(at, "remote");
    if (remote->value.kind() != LocatedValue::Kind::String) {
      add(remote->value, patternAt, "must be a URL pattern string, not " + remote->value.describe());
    } else if (remote->value.text().empty()) {
      add(remote->value, patternAt, "is empty");
    } else if (auto pattern = urlpattern::UrlPattern::create(remote->value.text()); !pattern) {
      add(remote->value, patternAt, "is not a URL pattern: " + pattern.error());
    }
    return remote->value.text();
  }

  std::vector<std::string> labels(const LocatedValue& value, const std::string& at) {
    const std::size_t faults = errors_.size();
    std::vector<std::string> globs = labelList(value, at);
    labelFault_ = labelFault_ || errors_.size() != faults;
    return globs;
  }

  std::vector<std::string> labelList(const LocatedValue& value, const std::string& at) {
    std::vector<std::string> globs;
    if (value.kind() != LocatedValue::Kind::Array) {
      add(value, at, "must be a list of label patterns, not " + value.describe());
      return globs;
    }
    for (std::size_t i = 0; i < value.items().size(); ++i) {
      const LocatedValue& item = value.items()[i];
      if (item.kind() != LocatedValue::Kind::String) {
        add(item, json::itemPath(at, i), "must be a string, not " + item.describe());
      } else if (item.text().empty()) {
        add(item, json::itemPath(at, i), "is empty");
      } else {
        globs.push_back(item.text());
      }
    }
    return globs;
  }

  void add(const LocatedValue& value, const std::string& at, std::string message) {
    errors_.push_back({value.position(), at, std::move(message)});
  }

  const std::string& path_;
  bool allow_;
  std::vector<LocatedError>& errors_;
  bool labelFault_ = false;  // of the grant being read
};

}  // namespace

std::vector<GrantDeclaration> readGrantList(const LocatedValue& list, const std::string& path, bool allow,
                                            std::vector<LocatedError>& errors) {
  return GrantReader(path, allow, errors).list(list);
}

GrantDeclarations readGrantDeclarations(std::string_view text, std::vector<LocatedError>& errors) {
  GrantDeclarations grants;
  auto read = json::readLocated(text);
  if (const auto* error = std::get_if<LocatedError>(&read)) {
    errors.push_back(*error);
    return grants;
  }
  const LocatedValue& root = std::get<LocatedValue>(read);
  if (root.kind() != LocatedValue::Kind::Object) {
    errors.push_back({root.position(), "", "must be an object with \"allow\" and \"deny\" lists, not " + root.describe()});
    return grants;
  }
  for (const auto& member : root.members()) {
    const std::string at = json::memberPath("", member.name);
    if (member.name == "allow") {
      grants.allow = readGrantList(member.value, at, true, errors);
    } else if (member.name == "deny") {
      grants.deny = readGrantList(member.value, at, false, errors);
    } else {
      errors.push_back({member.position, at, "unknown member (a grants file has allow and deny)"});
    }
  }
  return grants;
}

GrantFile readGrantFile(const std::filesystem::path& path) {
  GrantFile file;
  const std::string shown = path.string();
  auto text = trusted::readUsersFile(path, kMaxGrantFileBytes);
  if (!text) {
    file.errors.push_back({shown, std::nullopt, "", text.error()});
  } else if (!*text) {
    file.errors.push_back({shown, std::nullopt, "", "no such file"});
  } else {
    std::vector<LocatedError> errors;
    file.grants = readGrantDeclarations(**text, errors);
    file.errors = json::fileErrors(shown, std::move(errors));
  }
  if (file.refused()) file.grants = {};
  return file;
}

namespace {

nlohmann::ordered_json grantJson(const GrantDeclaration& grant) {
  nlohmann::ordered_json entry;
  entry["command"] = grant.command;
  entry["context"] = grant.remote ? nlohmann::ordered_json{{"remote", *grant.remote}} : nlohmann::ordered_json("local");
  if (!grant.windows.empty()) entry["windows"] = grant.windows;
  if (!grant.webviews.empty()) entry["webviews"] = grant.webviews;
  return entry;
}

}  // namespace

nlohmann::ordered_json grantListJson(const std::vector<GrantDeclaration>& grants) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const GrantDeclaration& grant : grants) list.push_back(grantJson(grant));
  return list;
}

std::string grantText(const GrantDeclaration& grant) {
  return grantJson(grant).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pelmo::config
