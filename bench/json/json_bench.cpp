// Reading the JSON text of a call into the value a command receives, against copying the text
// (what a transport that never reads it does), and writing a command's answer back to text: a
// payload of one long string, as the bridge's sweep sends, and one of many small records, as a
// sales list is.
//
//   ./pelmo_json_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include <pelmo/json/fast_read.h>
#include <pelmo/json/fast_write.h>

namespace {

std::string longString(std::size_t size) { return "{\"s\":\"" + std::string(size - 8, 'x') + "\"}"; }

std::string records(std::size_t size) {
  std::string text = "{\"items\":[";
  for (int i = 0; text.size() < size - 120; ++i) {
    if (i > 0) text += ',';
    text += "{\"id\":" + std::to_string(i) + ",\"name\":\"Café con leche " + std::to_string(i) +
            "\",\"price\":1250.5,\"qty\":2,\"tags\":[\"bebida\",\"caliente\"],\"ok\":true}";
  }
  return text + "]}";
}

void copyText(benchmark::State& state, std::string text) {
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void readFast(benchmark::State& state, std::string text) {
  for (auto _ : state) {
    auto value = pelmo::json::readFast(text);
    if (!value) state.SkipWithError("not read");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmannParse(benchmark::State& state, std::string text) {
  for (auto _ : state) {
    auto value = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Writing a command's answer back to text, as the bridge does for every answer.
void writeFast(benchmark::State& state, std::string text) {
  const auto value = nlohmann::ordered_json::parse(text);
  std::size_t size = 0;
  for (auto _ : state) {
    auto written = pelmo::json::writeFast(value);
    if (!written) state.SkipWithError("not written");
    size = written->size();
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void nlohmannDump(benchmark::State& state, std::string text) {
  const auto value = nlohmann::ordered_json::parse(text);
  std::size_t size = 0;
  for (auto _ : state) {
    auto written = value.dump();
    size = written.size();
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK_CAPTURE(copyText, longString_1MiB, longString(1 << 20));
BENCHMARK_CAPTURE(readFast, longString_1MiB, longString(1 << 20));
BENCHMARK_CAPTURE(nlohmannParse, longString_1MiB, longString(1 << 20));
BENCHMARK_CAPTURE(copyText, records_1MiB, records(1 << 20));
BENCHMARK_CAPTURE(readFast, records_1MiB, records(1 << 20));
BENCHMARK_CAPTURE(nlohmannParse, records_1MiB, records(1 << 20));
BENCHMARK_CAPTURE(writeFast, longString_1MiB, longString(1 << 20));
BENCHMARK_CAPTURE(nlohmannDump, longString_1MiB, longString(1 << 20));
BENCHMARK_CAPTURE(writeFast, records_1MiB, records(1 << 20));
BENCHMARK_CAPTURE(nlohmannDump, records_1MiB, records(1 << 20));

}  // namespace

BENCHMARK_MAIN();
