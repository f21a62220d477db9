// Costs that run at start-up (building the permission set) and per bridge request (resolve,
// a remote grant's URL pattern test), and URL pattern construction.

#include <benchmark/benchmark.h>

#include <pelmo/config/access_policy.h>
#include <pelmo/urlpattern/url_pattern.h>

namespace {

using pelmo::config::Origin;
using pelmo::urlpattern::UrlPattern;

void BuildAccessPolicy(benchmark::State& state) {
  for (auto _ : state) {
    auto policy = pelmo::config::buildAccessPolicy();
    benchmark::DoNotOptimize(policy);
  }
}
BENCHMARK(BuildAccessPolicy);

void ResolveGranted(benchmark::State& state) {
  // Built outside the loop, so only resolve() is timed. The base policy has no denied entries, so
  // that lookup finds nothing.
  const auto policy = pelmo::config::buildBaseAccessPolicy();
  const Origin local = Origin::local();
  // The one entry under this identifier has no web-view globs, so the match comes from its window
  // glob "main". The cost includes copying the grant into the result.
  for (auto _ : state) benchmark::DoNotOptimize(policy.resolve("plugin:dialog|message", "main", "main", local));
}
BENCHMARK(ResolveGranted);

void ResolveRefusedRemote(benchmark::State& state) {
  const auto policy = pelmo::config::buildBaseAccessPolicy();
  const Origin remote = Origin::remote("https://app.pelmo.app/ventas/caja");
  // The identifier is found, but its local context rejects a remote origin by kind alone, so
  // neither a URL pattern nor a label glob runs.
  for (auto _ : state) benchmark::DoNotOptimize(policy.resolve("plugin:dialog|message", "main", "main", remote));
}
BENCHMARK(ResolveRefusedRemote);

void ConstructOriginPattern(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(UrlPattern::create("https://app.pelmo.app/*"));
}
BENCHMARK(ConstructOriginPattern);

void ConstructPatternWithGroups(benchmark::State& state) {
  for (auto _ : state) {
    // Mixes an optional "s", an optional named subdomain, a named segment, a digits-only group and
    // wildcards for the rest.
    benchmark::DoNotOptimize(UrlPattern::create("http{s}?://{:sub.}?pelmo.app/:section/(\\d+)/*?*#*"));
  }
}
BENCHMARK(ConstructPatternWithGroups);

void TestPageUrl(benchmark::State& state) {
  const auto pattern = UrlPattern::create("https://app.pelmo.app/*");
  for (auto _ : state) benchmark::DoNotOptimize(pattern->test("https://app.pelmo.app/ventas/caja?turno=2#total"));
}
BENCHMARK(TestPageUrl);

void ExecWithGroups(benchmark::State& state) {
  // For the URL below, sub is "app", section is "ventas" and id is "12345".
  const auto pattern = UrlPattern::create("https://:sub.pelmo.app/:section/:id(\\d+)");
  for (auto _ : state) benchmark::DoNotOptimize(pattern->exec("https://app.pelmo.app/ventas/12345"));
}
BENCHMARK(ExecWithGroups);

}  // namespace

BENCHMARK_MAIN();
