// Runs the web-platform-tests URL Pattern cases: construction (and its errors), the
// normalised component patterns, test() and exec() with their groups.

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pelmo/testing/test_data.h>
#include <pelmo/url/url.h>
#include <pelmo/urlpattern/url_pattern.h>

namespace {

using nlohmann::json;
using pelmo::urlpattern::Component;
using pelmo::urlpattern::kComponentCount;
using pelmo::urlpattern::kComponentNames;
using pelmo::urlpattern::UrlPattern;
using pelmo::urlpattern::UrlPatternInit;
using pelmo::urlpattern::UrlPatternInput;
using pelmo::urlpattern::UrlPatternOptions;
using pelmo::urlpattern::UrlPatternResult;

// Cases whose regular expression ICU cannot express, with the reason. Kept empty unless a
// case is proven out of reach.
const std::map<std::size_t, std::string> kKnownUnsupported = {};

// Reads the component keys present in the object and leaves the others unset, which is different
// from setting them to an empty string. One index serves both the name table and the enum, so
// their orders must agree. A component value that is not a string makes get throw.
UrlPatternInit initFromJson(const json& object) {
  UrlPatternInit init;
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    const std::string name(kComponentNames[i]);
    if (object.contains(name)) init[static_cast<Component>(i)] = object[name].get<std::string>();
  }
  if (object.contains("baseURL")) init.baseURL = object["baseURL"].get<std::string>();
  return init;
}

// A string stays a string input; any other value is read as a dictionary, and one that is not an
// object yields an empty dictionary.
UrlPatternInput inputFromJson(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return initFromJson(value);
}

// The value a script would see for an argument meant as a base URL string.
std::string asString(const json& value) { return value.is_string() ? value.get<std::string>() : "[object Object]"; }

// Turns the argument list of a case into a constructor call. The forms are (), (input), (input,
// base), (input, options) and (input, base, options), so the meaning of the second argument
// depends on its type and on the argument count.
pelmo::Result<UrlPattern> construct(const json& args) {
  if (args.empty()) return UrlPattern::create(UrlPatternInit{});
  const UrlPatternInput input = inputFromJson(args[0]);
  std::optional<std::string> base;
  UrlPatternOptions options;
  if (args.size() >= 2) {
    // An object in second place is the options only when nothing follows it. With three arguments
    // it stands where the base URL belongs and becomes the text "[object Object]".
    if (args[1].is_object() && args.size() == 2) {
      options.ignoreCase = args[1].value("ignoreCase", false);
    } else {
      base = asString(args[1]);
    }
  }
  if (args.size() >= 3) {
    // Counts as a failed construction, so a case that expects "error" passes here without reaching
    // the library.
    if (!args[2].is_object()) return pelmo::fail("options must be a dictionary");
    options.ignoreCase = args[2].value("ignoreCase", false);
  }
  // The view points into the local base string, which lives until the call has returned.
  return UrlPattern::fromInput(input, base ? std::optional<std::string_view>(*base) : std::nullopt, options);
}

// Drops the separator that the URL getters include but patterns leave out: "https:" becomes
// "https", "?q=1" becomes "q=1" and "#top" becomes "top". The empty checks matter because pop_back
// on an empty string is undefined.
std::string stripBaseComponent(const std::string& component, std::string value) {
  if (component == "protocol" && !value.empty()) value.pop_back();
  if ((component == "search" || component == "hash") && !value.empty()) value.erase(0, 1);
  return value;
}

// The expected pattern of a component the case does not spell out, as the WPT harness derives it.
std::optional<std::string> derivedExpectedPattern(const json& entry, const std::string& component,
                                                  std::string& problem) {
  // The rules below run in order of precedence and the first that applies decides: listed as
  // exactly empty, given in the pattern, cut off from the base URL, inherited from the base URL,
  // and last the wildcard.
  const json& pattern = entry["pattern"];
  const bool exactlyEmpty = entry.contains("exactly_empty_components") &&
                            std::find(entry["exactly_empty_components"].begin(), entry["exactly_empty_components"].end(),
                                      component) != entry["exactly_empty_components"].end();
  if (exactlyEmpty) return std::string();
  const bool dict = !pattern.empty() && pattern[0].is_object();
  // A component given as an empty string does not settle the matter here; it falls through to the
  // later rules.
  if (dict && pattern[0].contains(component) && !pattern[0][component].get<std::string>().empty()) {
    return pattern[0][component].get<std::string>();
  }
  static const std::map<std::string, std::vector<std::string>> earlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  if (dict) {
    for (const std::string& e : earlier.at(component)) {
      // Presence of the key is enough, even if its value is an empty string.
      if (pattern[0].contains(e)) return std::string("*");
    }
  }
  std::optional<std::string> baseUrl;
  if (dict && pattern[0].contains("baseURL")) baseUrl = pattern[0]["baseURL"].get<std::string>();
  else if (pattern.size() > 1 && pattern[1].is_string()) baseUrl = pattern[1].get<std::string>();
  // User name and password are not taken from a base URL, so they go on to the wildcard.
  if (baseUrl && component != "username" && component != "password") {
    // The base URL's own component as the URL class reports it, without its separator.
    const auto parsed = pelmo::url::Url::parse(*baseUrl);
    // An empty return means that no expectation could be worked out; the caller reports it
    // together with the problem text as a failure of the case.
    if (!parsed) {
      problem = "base URL does not parse";
      return std::nullopt;
    }
    if (component == "protocol") return stripBaseComponent(component, parsed->protocol());
    if (component == "hostname") return parsed->hostname();
    if (component == "port") return parsed->port();
    if (component == "pathname") return parsed->pathname();
    if (component == "search") return stripBaseComponent(component, parsed->search());
    if (component == "hash") return stripBaseComponent(component, parsed->hash());
  }
  return std::string("*");
}

// A group that took no part becomes null, which keeps it distinct from one that matched an empty
// string. The JSON object compares by name, so the order of the groups is not checked here.
json groupsToJson(const pelmo::urlpattern::ComponentResult& result) {
  json groups = json::object();
  for (const auto& [name, value] : result.groups) groups[name] = value ? json(*value) : json(nullptr);
  return groups;
}

// Runs one case; answers the reason it fails, or nothing when it passes.
std::optional<std::string> runCase(const json& entry) {
  const json& args = entry["pattern"];
  pelmo::Result<UrlPattern> pattern = construct(args);
  // Null when the case has no such key, which makes both the "error" comparison and the is_object
  // test below false.
  const json expectedObj = entry.value("expected_obj", json());
  if (expectedObj == "error") {
    if (pattern) return std::string("constructed, but construction should fail");
    return std::nullopt;
  }
  if (!pattern) return "construction failed: " + pattern.error();

  for (std::size_t i = 0; i < kComponentCount; ++i) {
    const std::string component(kComponentNames[i]);
    std::optional<std::string> expected;
    // A component spelled out in expected_obj takes precedence over the derived one.
    if (expectedObj.is_object() && expectedObj.contains(component)) {
      expected = expectedObj[component].get<std::string>();
    } else {
      std::string problem;
      expected = derivedExpectedPattern(entry, component, problem);
      if (!expected) return "cannot derive the expected " + component + " pattern: " + problem;
    }
    const std::string& actual = pattern->pattern(static_cast<Component>(i));
    if (actual != *expected) return component + " pattern is \"" + actual + "\", expected \"" + *expected + "\"";
  }

  // A case without inputs tests construction only and is done once the component patterns agree.
  if (!entry.contains("inputs")) return std::nullopt;
  const json& inputs = entry["inputs"];
  // An empty list stands for a call without arguments, which matches against an empty dictionary.
  UrlPatternInput input = inputs.empty() ? UrlPatternInput(UrlPatternInit{}) : inputFromJson(inputs[0]);
  std::optional<std::string> base;
  if (inputs.size() > 1) base = asString(inputs[1]);
  const auto matched = pattern->match(input, base ? std::optional<std::string_view>(*base) : std::nullopt);
  // The entry is const, so a lookup cannot add a missing key: a case with inputs has to carry
  // expected_match, with null for no match.
  const json& expectedMatch = entry["expected_match"];
  if (expectedMatch == "error") {
    if (matched) return std::string("matching should fail with an error");
    return std::nullopt;
  }
  // The answer has two layers: the outer one tells an error from a completed match, the inner one
  // a match from no match. Each must be tested before the double dereference further down.
  if (!matched) return "matching failed: " + matched.error();
  if (expectedMatch.is_null()) {
    if (matched->has_value()) return std::string("matched, expected no match");
    return std::nullopt;
  }
  if (!matched->has_value()) return std::string("no match, expected a match");
  const UrlPatternResult& result = **matched;

  // A case that lists no inputs in its expected match expects the ones it passed in.
  const json expectedInputs = expectedMatch.contains("inputs") ? expectedMatch["inputs"] : inputs;
  // With no arguments the expected list is empty while the result may record the one dictionary
  // used in their place, so 0 against 1 is accepted. The loop below stops at the shorter list for
  // the same reason.
  if (expectedInputs.size() != result.inputs.size() && !(inputs.empty() && result.inputs.size() == 1)) {
    return "result has " + std::to_string(result.inputs.size()) + " inputs, expected " +
           std::to_string(expectedInputs.size());
  }
  for (std::size_t i = 0; i < expectedInputs.size() && i < result.inputs.size(); ++i) {
    // Both sides go through the same reader, so a key missing from the JSON compares as an unset
    // member.
    const UrlPatternInput expectedInput = inputFromJson(expectedInputs[i]);
    if (!(expectedInput == result.inputs[i])) return "result input " + std::to_string(i) + " differs";
  }

  const std::vector<std::string> empty = entry.value("exactly_empty_components", std::vector<std::string>());
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    const std::string component(kComponentNames[i]);
    json expected;
    if (expectedMatch.contains(component)) {
      expected = expectedMatch[component];
    } else {
      // A component the case leaves out is expected to have matched empty input. Its pattern is
      // normally the wildcard, whose unnamed group "0" then holds an empty string; one listed as
      // exactly empty has no wildcard and so no groups.
      expected = {{"input", ""}, {"groups", json::object()}};
      if (std::find(empty.begin(), empty.end(), component) == empty.end()) expected["groups"]["0"] = "";
    }
    const auto& actual = result.components[i];
    if (actual.input != expected["input"].get<std::string>()) {
      return component + " input is \"" + actual.input + "\", expected " + expected["input"].dump();
    }
    const json groups = groupsToJson(actual);
    if (groups != expected["groups"]) {
      return component + " groups are " + groups.dump() + ", expected " + expected["groups"].dump();
    }
  }
  return std::nullopt;
}

// The data holds lone surrogate escapes; a script's USVString conversion turns each into
// U+FFFD, and so does this before the JSON reader (which refuses them) sees the text.
std::string replaceLoneSurrogateEscapes(const std::string& text) {
  const auto surrogateAt = [&](std::size_t i, unsigned low, unsigned high) {
    if (i + 6 > text.size() || text[i] != '\\' || (text[i + 1] != 'u' && text[i + 1] != 'U')) return false;
    const std::string hex = text.substr(i + 2, 4);
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    const unsigned value = std::stoul(hex, nullptr, 16);
    return value >= low && value <= high;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += text.substr(i, 2);
      i += 2;
    } else if (surrogateAt(i, 0xD800, 0xDBFF)) {
      if (surrogateAt(i + 6, 0xDC00, 0xDFFF)) {
        out += text.substr(i, 12);
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
    } else if (surrogateAt(i, 0xDC00, 0xDFFF)) {
      // A low half gets here only when no high half came before it, since pairs are consumed
      // together above.
      out += "\\uFFFD";
      i += 6;
    } else {
      out += text[i++];
    }
  }
  return out;
}

TEST(UrlPatternConformance, WebPlatformTestCases) {
  const json cases = json::parse(replaceLoneSurrogateEscapes(pelmo::testing::readTestData("url/urlpatterntestdata.json")));
  std::size_t passed = 0;
  std::ostringstream report;
  std::set<std::size_t> unexpected;
  // A failing case is recorded and the loop goes on, so one run reports the failures of the whole
  // data set.
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const json& entry = cases[index];
    const std::optional<std::string> failure = runCase(entry);
    if (!failure) {
      ++passed;
      continue;
    }
    // Known cases are keyed by their index in the data file, so adding or removing cases there
    // shifts the keys.
    const auto known = kKnownUnsupported.find(index);
    report << "case " << index << " pattern " << entry["pattern"].dump()
           << (entry.contains("inputs") ? " inputs " + entry["inputs"].dump() : std::string()) << ": " << *failure
           << (known != kKnownUnsupported.end() ? " [known: " + known->second + "]" : std::string()) << "\n";
    if (known == kKnownUnsupported.end()) unexpected.insert(index);
  }
  // Printed on success too, so that failures listed as known stay visible although they do not
  // fail the test.
  std::cout << "URL Pattern conformance: " << passed << " of " << cases.size() << " cases pass\n" << report.str();
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected failures:\n" << report.str();
}

}  // namespace
