// Time per URL parsed and serialised (the href), over the web-platform-tests inputs and over
// 100,000 generated web addresses. The counter "per_url" is the time for one URL.
#include <benchmark/benchmark.h>

#include <pelmo/url/url.h>

#include "url_corpus.h"

namespace pelmo::url::bench {
namespace {

// Bases are parsed once up front: the figure is for the input, as a page resolving links
// against its own address would do.
struct Prepared {
  std::vector<Input> inputs;
  std::vector<std::optional<Url>> bases;
};

Prepared prepare(std::vector<Input> inputs) {
  Prepared prepared;
  prepared.bases.reserve(inputs.size());
  for (const Input& input : inputs) {
    std::optional<Url> base;
    if (input.base) {
      auto parsed = Url::parse(*input.base);
      if (parsed) base = std::move(parsed.value());
    }
    prepared.bases.push_back(std::move(base));
  }
  prepared.inputs = std::move(inputs);
  return prepared;
}

void parseAll(benchmark::State& state, const Prepared& prepared) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < prepared.inputs.size(); ++i) {
      const Url* base = prepared.bases[i] ? &*prepared.bases[i] : nullptr;
      if (prepared.inputs[i].base && !base) continue;
      auto url = Url::parse(prepared.inputs[i].input, base);
      if (url) bytes += url->href().size();
      benchmark::DoNotOptimize(url);
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * prepared.inputs.size()));
  state.counters["per_url"] = benchmark::Counter(static_cast<double>(prepared.inputs.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void BM_ParseWptInputs(benchmark::State& state) {
  static const Prepared prepared = prepare(wptInputs());
  parseAll(state, prepared);
}

void BM_ParseGeneratedUrls(benchmark::State& state) {
  static const Prepared prepared = prepare(generatedInputs(100000));
  parseAll(state, prepared);
}

// Only the generated absolute addresses with an ASCII domain, the most common kind.
void BM_ParseGeneratedAsciiDomains(benchmark::State& state) {
  static const Prepared prepared = [] {
    std::vector<Input> ascii;
    for (Input& input : generatedInputs(100000)) {
      bool plain = !input.base && input.input.find('[') == std::string::npos;
      for (unsigned char ch : input.input) plain = plain && ch < 0x80;
      if (plain) ascii.push_back(std::move(input));
    }
    return prepare(std::move(ascii));
  }();
  parseAll(state, prepared);
}

// Rebuilding a URL from its record: the serialiser alone.
void BM_SerialiseGeneratedUrls(benchmark::State& state) {
  static const std::vector<UrlRecord> records = [] {
    std::vector<UrlRecord> out;
    const Prepared prepared = prepare(generatedInputs(100000));
    for (std::size_t i = 0; i < prepared.inputs.size(); ++i) {
      auto url = Url::parse(prepared.inputs[i].input, prepared.bases[i] ? &*prepared.bases[i] : nullptr);
      if (url) out.push_back(url->record());
    }
    return out;
  }();
  for (auto _ : state) {
    for (const UrlRecord& record : records) {
      Url url = Url::fromRecord(record);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
  state.counters["per_url"] = benchmark::Counter(static_cast<double>(records.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

BENCHMARK(BM_ParseWptInputs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseGeneratedUrls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseGeneratedAsciiDomains)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialiseGeneratedUrls)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmo::url::bench

BENCHMARK_MAIN();
