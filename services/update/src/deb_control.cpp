#include <pelmo/update/deb_control.h>

#include <algorithm>
#include <cctype>

namespace pelmo::update::deb {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// dpkg's weight of a non-digit character: "~" before the end, the end before letters,
// letters before everything else.
int order(char c) {
  if (isDigit(c)) return 0;
  if (isAlpha(c)) return c;
  if (c == '~') return -1;
  return static_cast<unsigned char>(c) + 256;
}

int comparePart(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    while ((i < a.size() && !isDigit(a[i])) || (j < b.size() && !isDigit(b[j]))) {
      const int ac = i < a.size() ? order(a[i]) : 0;
      const int bc = j < b.size() ? order(b[j]) : 0;
      if (ac != bc) return ac - bc;
      ++i;
      ++j;
    }
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    int firstDifference = 0;
    while (i < a.size() && isDigit(a[i]) && j < b.size() && isDigit(b[j])) {
      if (firstDifference == 0) firstDifference = a[i] - b[j];
      ++i;
      ++j;
    }
    if (i < a.size() && isDigit(a[i])) return 1;
    if (j < b.size() && isDigit(b[j])) return -1;
    if (firstDifference != 0) return firstDifference;
  }
  return 0;
}

struct SplitVersion {
  std::string_view epoch;
  std::string_view upstream;
  std::string_view revision;
};

SplitVersion split(std::string_view version) {
  SplitVersion parts;
  if (const auto colon = version.find(':'); colon != std::string_view::npos) {
    parts.epoch = version.substr(0, colon);
    version.remove_prefix(colon + 1);
  }
  if (const auto dash = version.rfind('-'); dash != std::string_view::npos) {
    parts.revision = version.substr(dash + 1);
    version = version.substr(0, dash);
  }
  parts.upstream = version;
  return parts;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

bool isNameChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || c == '+' || c == '-' || c == '.'; }

Result<Relation> parseRelation(std::string_view text) {
  const std::string malformed = "the dependency field is malformed near `" + std::string(trim(text)) + "`";
  text = trim(text);
  Relation relation;
  std::size_t i = 0;
  while (i < text.size() && isNameChar(text[i])) ++i;
  relation.name = std::string(text.substr(0, i));
  if (relation.name.empty()) return fail(malformed);
  if (i < text.size() && text[i] == ':') {
    const std::size_t start = ++i;
    while (i < text.size() && (isNameChar(text[i]) || text[i] == '_')) ++i;
    relation.arch = std::string(text.substr(start, i - start));
    if (relation.arch.empty()) return fail(malformed);
  }
  std::string_view rest = trim(text.substr(i));
  // Architecture and profile restrictions belong to source packages; a binary field has none.
  if (rest.empty()) return relation;
  if (rest.front() != '(' || rest.back() != ')') return fail(malformed);
  rest = trim(rest.substr(1, rest.size() - 2));
  for (std::string_view op : {"<<", "<=", ">=", ">>", "=", "<", ">"}) {
    if (rest.starts_with(op)) {
      relation.op = std::string(op);
      rest.remove_prefix(op.size());
      break;
    }
  }
  // "<" and ">" are dpkg's old spellings of "<=" and ">=".
  if (relation.op == "<") relation.op = "<=";
  if (relation.op == ">") relation.op = ">=";
  relation.version = std::string(trim(rest));
  if (relation.op.empty() || relation.version.empty() ||
      std::any_of(relation.version.begin(), relation.version.end(),
                  [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')'; })) {
    return fail(malformed);
  }
  return relation;
}

bool versionSatisfies(std::string_view have, const Relation& wanted) {
  if (wanted.op.empty()) return true;
  const int order = compareVersions(have, wanted.version);
  if (wanted.op == "<<") return order < 0;
  if (wanted.op == "<=") return order <= 0;
  if (wanted.op == "=") return order == 0;
  if (wanted.op == ">=") return order >= 0;
  return order > 0;
}

bool configured(const InstalledPackage& package) {
  return package.state == "installed" || package.state == "triggers-pending" || package.state == "triggers-awaited";
}

bool archSatisfies(const InstalledPackage& package, const Relation& wanted, std::string_view nativeArch) {
  if (wanted.arch == "any") return true;
  if (!wanted.arch.empty()) return package.arch == wanted.arch;
  return package.arch == nativeArch || package.arch == "all";
}

bool satisfied(const Relation& wanted, const std::vector<InstalledPackage>& installed, std::string_view nativeArch) {
  for (const auto& package : installed) {
    if (!configured(package) || !archSatisfies(package, wanted, nativeArch)) continue;
    if (package.name == wanted.name && versionSatisfies(package.version, wanted)) return true;
    for (const auto& provided : package.provides) {
      if (provided.name != wanted.name) continue;
      // A versioned dependency is met only by a provider that names its version.
      if (wanted.op.empty() || (provided.op == "=" && versionSatisfies(provided.version, wanted))) return true;
    }
  }
  return false;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  const SplitVersion left = split(a);
  const SplitVersion right = split(b);
  auto epochOf = [](std::string_view epoch) {
    unsigned long long value = 0;
    for (char c : epoch) {
      if (!isDigit(c)) break;
      value = std::min<unsigned long long>(value * 10 + static_cast<unsigned>(c - '0'), 1ULL << 40);
    }
    return value;
  };
  const auto leftEpoch = epochOf(left.epoch);
  const auto rightEpoch = epochOf(right.epoch);
  if (leftEpoch != rightEpoch) return leftEpoch < rightEpoch ? -1 : 1;
  if (const int upstream = comparePart(left.upstream, right.upstream); upstream != 0) return upstream;
  return comparePart(left.revision, right.revision);
}

std::string Relation::text() const {
  std::string out = name;
  if (!arch.empty()) out += ":" + arch;
  if (!op.empty()) out += " (" + op + " " + version + ")";
  return out;
}

Result<std::vector<Alternatives>> parseDependencyField(std::string_view field) {
  std::vector<Alternatives> depends;
  if (trim(field).empty()) return depends;
  for (std::string_view group : splitOn(field, ',')) {
    Alternatives alternatives;
    for (std::string_view one : splitOn(group, '|')) {
      auto relation = parseRelation(one);
      if (!relation) return fail(relation.error());
      alternatives.push_back(std::move(relation.value()));
    }
    depends.push_back(std::move(alternatives));
  }
  return depends;
}

std::vector<InstalledPackage> parseStatusLines(std::string_view text) {
  std::vector<InstalledPackage> packages;
  for (std::string_view line : splitOn(text, '\n')) {
    const auto fields = splitOn(line, '\t');
    if (fields.size() != 5 || fields[0].empty()) continue;
    InstalledPackage package{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                             std::string(fields[3]), {}};
    if (auto provides = parseDependencyField(fields[4])) {
      for (auto& group : *provides) {
        for (auto& relation : group) package.provides.push_back(std::move(relation));
      }
    }
    packages.push_back(std::move(package));
  }
  return packages;
}

std::vector<std::string> unmetDependencies(const std::vector<Alternatives>& depends,
                                           const std::vector<InstalledPackage>& installed,
                                           std::string_view nativeArch) {
  std::vector<std::string> unmet;
  for (const auto& alternatives : depends) {
    const bool met = std::any_of(alternatives.begin(), alternatives.end(), [&](const Relation& relation) {
      return satisfied(relation, installed, nativeArch);
    });
    if (met) continue;
    std::string text;
    for (const auto& relation : alternatives) text += (text.empty() ? "" : " | ") + relation.text();
    unmet.push_back(std::move(text));
  }
  return unmet;
}

}  // namespace pelmo::update::deb
