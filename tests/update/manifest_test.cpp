#include <gtest/gtest.h>

#include <pelmo/config/bundle_kind.h>
#include <pelmo/update/check_rules.h>
#include <pelmo/update/manifest.h>
#include <pelmo/update/settings.h>

namespace pelmo::update {
namespace {

using host::Json;

struct ManifestCase {
  const char* name;
  const char* json;
  const char* error;  // nullptr: reads
};

TEST(UpdateManifest, ReadingTexts) {
  const ManifestCase cases[] = {
      {"flat", R"({"version":"1.2.0","url":"https://x.test/p.tar.gz","signature":"c2ln"})", nullptr},
      {"leading v", R"({"version":"vv1.2.0","url":"https://x.test/p","signature":"s"})", nullptr},
      {"name alias", R"({"name":"1.2.0","url":"https://x.test/p","signature":"s"})", nullptr},
      {"both names", R"({"name":"1.2.0","version":"1.2.0","url":"https://x.test/p","signature":"s"})",
       "duplicate field `version`"},
      {"no version", R"({"url":"https://x.test/p","signature":"s"})", "missing field `version`"},
      {"version number", R"({"version":12,"url":"https://x.test/p","signature":"s"})",
       "invalid type: number, expected a version string"},
      {"bad version", R"({"version":"1.2","url":"https://x.test/p","signature":"s"})",
       "unexpected end of input while parsing patch version number"},
      {"no url", R"({"version":"1.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {"no signature", R"({"version":"1.2.0","url":"https://x.test/p"})",
       "the `signature` field was not set on the updater response"},
      {"relative url", R"({"version":"1.2.0","url":"p.tar.gz","signature":"s"})", "relative URL without a base"},
      {"bad date", R"({"version":"1.2.0","pub_date":"2020-13-01T00:00:00Z","url":"https://x.test/p","signature":"s"})",
       "invalid value for `pub_date`: month out of range"},
      {"platforms ignore top url", R"({"version":"1.2.0","url":"nonsense","platforms":{}})", nullptr},
      {"platform without signature", R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://x.test/p"}}})",
       "missing field `signature`"},
      {"not an object", R"([1])", "invalid type: array, expected the release manifest object"},
      {"rollout share", R"({"version":"1.2.0","rollout":12.5,"url":"https://x.test/p","signature":"s"})", nullptr},
      {"rollout stopped", R"({"version":"1.2.0","rollout":0,"platforms":{}})", nullptr},
      {"rollout null", R"({"version":"1.2.0","rollout":null,"platforms":{}})", nullptr},
      {"rollout over 100", R"({"version":"1.2.0","rollout":150,"platforms":{}})",
       "invalid value for `rollout`: 150 is not a share from 0 to 100"},
      {"rollout negative", R"({"version":"1.2.0","rollout":-1,"platforms":{}})",
       "invalid value for `rollout`: -1 is not a share from 0 to 100"},
      {"rollout text", R"({"version":"1.2.0","rollout":"50%","platforms":{}})",
       "invalid type: string, expected a share from 0 to 100"},
  };
  for (const auto& c : cases) {
    auto read = readManifest(Json::parse(c.json));
    if (c.error) {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(read.ok()) << c.name << ": " << (read.ok() ? "" : read.error());
    }
  }
}

TEST(UpdateManifest, RolloutShareIsKeptAndAbsentMeansAll) {
  EXPECT_EQ(readManifest(Json::parse(R"({"version":"1.2.0","rollout":25,"platforms":{}})"))->rollout, 25.0);
  EXPECT_EQ(readManifest(Json::parse(R"({"version":"1.2.0","platforms":{}})"))->rollout, std::nullopt);
}

TEST(UpdateManifest, PackageSelectionByPlatformKeys) {
  auto manifest = readManifest(Json::parse(
      R"({"version":"1.2.0","platforms":{"darwin-x86_64":{"url":"https://x.test/mac","signature":"m"},
          "linux-x86_64":{"url":"https://x.test/linux","signature":"l"}}})"));
  ASSERT_TRUE(manifest.ok());
  // With no target named, the keys of the platform and bundle kind decide. For this target they
  // are linux-x86_64-app and linux-x86_64, and the manifest has the second, so the general entry
  // serves the app bundle.
  EXPECT_EQ(selectPackage(*manifest, std::nullopt, config::updaterPlatformKeys(config::kLinuxTarget, "app"))->url.href(), "https://x.test/linux");
  EXPECT_EQ(selectPackage(*manifest, std::nullopt, config::updaterPlatformKeys(config::kMacosTarget, "app"))->url.href(), "https://x.test/mac");
  // A target named by the caller wins over the platform keys: the macOS keys are passed, yet the
  // Linux package is chosen.
  EXPECT_EQ(selectPackage(*manifest, std::string("linux-x86_64"), config::updaterPlatformKeys(config::kMacosTarget, "app"))->signature, "l");

  // A named target that is missing is an error, without a fallback, even though the Linux keys
  // passed along would find an entry.
  auto missing = selectPackage(*manifest, std::string("linux-aarch64"), config::updaterPlatformKeys(config::kLinuxTarget, "app"));
  EXPECT_EQ(missing.error(), "the platform `linux-aarch64` was not found in the response `platforms` object");

  auto other = readManifest(Json::parse(
      R"({"version":"1.2.0","platforms":{"darwin-aarch64":{"url":"https://x.test/a","signature":"a"}}})"));
  // The processor has to match as well: the one entry is for aarch64 and does not serve the x86_64
  // keys. The message lists the keys that were looked for.
  EXPECT_EQ(selectPackage(*other, std::nullopt, config::updaterPlatformKeys(config::kMacosTarget, "app")).error(),
            "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in the response "
            "`platforms` object");
  EXPECT_EQ(selectPackage(*other, std::nullopt, config::updaterPlatformKeys(config::kLinuxTarget, "app")).error(),
            "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
}

TEST(UpdateRules, InstallLocationFromExecutablePath) {
  // The shape of the path decides, not the target, so both targets must give the same answers.
  for (const auto* target : {&config::kLinuxTarget, &config::kMacosTarget}) {
    // Inside an application bundle the whole .app directory is replaced, three levels above the
    // executable. Elsewhere it is the directory that holds the executable, and a bare file name
    // has none, which is an error.
    EXPECT_EQ(*installLocationFor("/Applications/Pelmo.app/Contents/MacOS/pelmo", *target), "/Applications/Pelmo.app");
    EXPECT_EQ(*installLocationFor("/opt/pelmo/pelmo-desktop", *target), "/opt/pelmo");
    EXPECT_EQ(installLocationFor("pelmo-desktop", *target).error(), "Failed to determine updater package extract path.");
  }
}

// The arguments are the running version, the offered version and whether downgrades are allowed.
// Without downgrades just a higher version is offered; with them a lower one is too, but the same
// version never is.
TEST(UpdateRules, OfferRule) {
  auto v = [](const char* text) { return *semver::parse(text); };
  EXPECT_TRUE(shouldOffer(v("1.0.0"), v("1.2.0"), false));
  EXPECT_FALSE(shouldOffer(v("1.0.0"), v("1.0.0"), false));
  EXPECT_FALSE(shouldOffer(v("1.2.0"), v("1.0.0"), false));
  // Build metadata counts here, although the precedence rules of semantic versioning ignore it:
  // 1.0.0+2 is offered to 1.0.0+1.
  EXPECT_TRUE(shouldOffer(v("1.0.0+1"), v("1.0.0+2"), false));
  EXPECT_TRUE(shouldOffer(v("1.0.0-rc.1"), v("1.0.0"), false));
  EXPECT_TRUE(shouldOffer(v("1.2.0"), v("1.0.0"), true));
  EXPECT_FALSE(shouldOffer(v("1.0.0"), v("1.0.0"), true));
  EXPECT_TRUE(shouldOffer(v("1.0.0+1"), v("1.0.0+2"), true));
}

TEST(UpdateRules, HeadersReplaceByName) {
  host::Headers headers;
  ASSERT_TRUE(setHeader(headers, "X-Token", "1").ok());
  ASSERT_TRUE(setHeader(headers, "x-token", "2").ok());
  // Names are compared without regard to case, so the second call replaces the value instead of
  // adding a header.
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].second, "2");
  EXPECT_EQ(setHeader(headers, "bad name", "v").error(), "invalid HTTP header name");
  // A line break in a value could begin another header line and is refused, while a tab is
  // allowed.
  EXPECT_EQ(setHeader(headers, "X", "a\nb").error(), "failed to parse header value");
  EXPECT_TRUE(setHeader(headers, "X", "a\tb").ok());
}

TEST(UpdaterSettings, HttpsOnlyUnlessFlagged) {
  auto https = readUpdaterSettings(Json::parse(R"({"endpoints":["https://u.test/{{target}}"],"pubkey":""})"));
  ASSERT_TRUE(https.ok());
  // Parsing percent-encodes the braces in the path, so the expansion has to find its placeholders
  // in this form as well.
  EXPECT_EQ(https->endpoints[0].href(), "https://u.test/%7B%7Btarget%7D%7D");

  auto http = readUpdaterSettings(Json::parse(R"({"endpoints":["http://u.test/"],"pubkey":""})"));
  ASSERT_FALSE(http.ok());
  EXPECT_EQ(http.error(), "The configured updater endpoint must use a secure protocol like `https`.");

  // The flag is accepted in both spellings, and each of them alone is enough to permit plain http.
  for (const char* flag : {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"}) {
    Json section = Json::parse(R"({"endpoints":["http://u.test/"],"pubkey":""})");
    section[flag] = true;
    EXPECT_TRUE(readUpdaterSettings(section).ok()) << flag;
  }
}

TEST(UpdateRules, EndpointExpansion) {
  const EndpointValues values{"1.0.0+5", "linux", "x86_64", "app"};
  auto path = url::Url::parse("https://u.test/api/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}");
  // The plus sign is written as %2B in the path and in the query. Left bare in a query, it is
  // commonly read as a space, and the server would see another version.
  EXPECT_EQ(expandEndpoint(*path, values)->href(), "https://u.test/api/linux/x86_64/1.0.0%2B5/app");
  auto query = url::Url::parse("https://u.test/api?v={{current_version}}&t={{target}}");
  EXPECT_EQ(expandEndpoint(*query, values)->href(), "https://u.test/api?v=1.0.0%2B5&t=linux");
}

}  // namespace
}  // namespace pelmo::update
