// The strict JSON reader on objects of many keys: distinct keys (the baseline), one key given
// over and over, and a repeated key whose values hold repeats of their own. The time per key
// must stay flat as the count grows; google-benchmark fits the growth of each family and
// prints it as its BigO line. Run it with scripts/bench-json (a Release build).

#include "base/strict_json.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

namespace {

namespace sj = tessary::base::strict_json;

// An object of `count` members, one per line, each written by `member`.
template <class Member>
std::string object_of(std::int64_t count, Member member) {
  std::string text = "{";
  for (std::int64_t k = 0; k < count; ++k) {
    if (k > 0) text += ",\n";
    text += member(k);
  }
  return text + "}";
}

void run(benchmark::State& state, const std::string& text, std::size_t repeats) {
  for (auto _ : state) {
    auto doc = sj::parse(text);
    if (!doc || doc->repeated.size() != repeats) state.SkipWithError("unexpected parse");
    benchmark::DoNotOptimize(doc);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void DistinctKeys(benchmark::State& state) {
  const auto text = object_of(state.range(0), [](std::int64_t k) { return fmt::format("\"k{}\":0", k); });
  run(state, text, 0);
}

void RepeatedKey(benchmark::State& state) {
  const auto text = object_of(state.range(0), [](std::int64_t) { return std::string("\"k\":0"); });
  run(state, text, static_cast<std::size_t>(state.range(0) - 1));
}

void RepeatedKeyHoldingRepeats(benchmark::State& state) {
  const auto text = object_of(state.range(0), [](std::int64_t) { return std::string(R"("k":{"a":0,"a":0})"); });
  run(state, text, static_cast<std::size_t>(state.range(0)));  // the top-level repeats and the last value's
}

}  // namespace

BENCHMARK(DistinctKeys)->RangeMultiplier(2)->Range(10'000, 160'000)->Complexity();
BENCHMARK(RepeatedKey)->RangeMultiplier(2)->Range(10'000, 160'000)->Complexity();
BENCHMARK(RepeatedKeyHoldingRepeats)->RangeMultiplier(2)->Range(10'000, 160'000)->Complexity();

BENCHMARK_MAIN();
