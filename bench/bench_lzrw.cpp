// Throughput of the LZRW3-A codec, in memory, on a real program binary (the C++ compiler's own
// cc1plus by default, or any file named as the first argument after the benchmark options) and on
// all-zero and random data, with the plain reference compressor of the tests as a baseline.
// Figures are in decimal MB/s, as lz4's own benchmark (`lz4 -b1 FILE`) prints them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "lzrw/lzrw3a.hpp"
#include "reference_codec.hpp"

namespace travlok {
namespace {

// Sixteen MiB (16,777,216 bytes) for each synthetic data set.
constexpr std::size_t SYNTHETIC_SIZE = 16 << 20;

// A named input; the name becomes the suffix of each of its three benchmark names, as in
// "compress/zeros".
struct DataSet {
  std::string name;
  Bytes data;
};

Bytes noise_data(std::size_t size) {
  // A fixed seed gives the same bytes on every run, so random-data figures can be compared between
  // runs.
  std::mt19937_64 random(42);
  Bytes data(size);
  for (auto& byte : data) {
    // Keeps the top eight bits of each 64-bit draw.
    byte = static_cast<std::uint8_t>(random() >> 56);
  }
  return data;
}

// Compresses once, outside any timing, to give the decompression benchmark its stream.
Bytes compressed(const Bytes& source) {
  Bytes work(WORK_MEMORY_SIZE);
  // Room for the source plus four bytes, the bound the round-trip fuzz target checks every stream
  // against.
  Bytes stream(source.size() + 4);
  std::uint32_t length = 0;
  lzrw3a_compress(work.data(), source.data(), static_cast<std::uint32_t>(source.size()),
                  stream.data(), length);
  // Trims to the stream's real length, so the decompressor is handed only stream bytes.
  stream.resize(length);
  return stream;
}

void set_rate(benchmark::State& state, std::size_t plain_bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain_bytes));
  // kIsIterationInvariantRate multiplies the value by the iteration count and divides by elapsed
  // time, so plain_bytes / 1e6 per iteration gives decimal MB/s: 16,777,216 bytes, 100 iterations
  // in 2 s, reads 838.9.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(plain_bytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void compress(benchmark::State& state, const Bytes& source) {
  Bytes work(WORK_MEMORY_SIZE);
  Bytes stream(source.size() + 4);
  std::uint32_t length = 0;
  // The work area and stream buffer are allocated once above, so the loop times compression alone.
  for (auto _ : state) {
    lzrw3a_compress(work.data(), source.data(), static_cast<std::uint32_t>(source.size()),
                    stream.data(), length);
    // Keeps the stream writes from being dropped as unused results.
    benchmark::DoNotOptimize(stream.data());
    benchmark::ClobberMemory();
  }
  set_rate(state, source.size());
  // Ratio of the last iteration's stream to its source; every data set is non-empty, so the
  // division is defined.
  state.counters["ratio"] = static_cast<double>(length) / static_cast<double>(source.size());
}

void decompress(benchmark::State& state, const Bytes& source) {
  const Bytes stream = compressed(source);
  Bytes work(WORK_MEMORY_SIZE);
  Bytes plain(source.size());
  std::uint32_t length = 0;
  for (auto _ : state) {
    const bool ok =
        lzrw3a_decompress(work.data(), stream.data(), static_cast<std::uint32_t>(stream.size()),
                          plain.data(), static_cast<std::uint32_t>(plain.size()), length);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  // Checked once after timing, on the last iteration's output; a mismatch marks the benchmark
  // failed instead of leaving only a rate.
  if (plain != source) {
    state.SkipWithError("the stream did not expand to its source");
  }
  set_rate(state, source.size());
}

void reference_compress(benchmark::State& state, const Bytes& source) {
  std::size_t length = 0;
  // Each iteration builds a fresh stream, so this baseline's time includes allocating it.
  for (auto _ : state) {
    const Bytes stream = reference::compress(source);
    length = stream.size();
    benchmark::DoNotOptimize(stream.data());
  }
  set_rate(state, source.size());
  state.counters["ratio"] = static_cast<double>(length) / static_cast<double>(source.size());
}

}  // namespace
}  // namespace travlok

int main(int argc, char** argv) {
  using namespace travlok;
  benchmark::Initialize(&argc, argv);
  // Initialize removes the options it recognises from argv, so argv[1] is the first argument left
  // over.
  const std::string path = argc > 1 ? argv[1] : bench::CC1PLUS_PATH;

  // Registered benchmarks keep pointers to the data sets, so they live until the end of main.
  std::vector<DataSet> data_sets;
  // At most three sets are pushed, so no push_back reallocates and moves the data the lambdas
  // below hold by reference.
  data_sets.reserve(3);
  Bytes file = bench::file_bytes(path);
  // An empty result drops the file data set; the two synthetic sets are always added.
  if (file.empty()) {
    std::fprintf(stderr, "cannot read %s; benchmarking synthetic data only\n", path.c_str());
  } else {
    // The set is named after the last path component, so "a/b/cc1plus" gives "cc1plus".
    const std::size_t slash = path.find_last_of('/');
    data_sets.push_back(
        {slash == std::string::npos ? path : path.substr(slash + 1), std::move(file)});
  }
  data_sets.push_back({"zeros", Bytes(SYNTHETIC_SIZE, 0)});
  data_sets.push_back({"random", noise_data(SYNTHETIC_SIZE)});

  for (const DataSet& set : data_sets) {
    // Bound to the element in data_sets, which outlives every benchmark run below.
    const Bytes& data = set.data;
    benchmark::RegisterBenchmark(("compress/" + set.name).c_str(),
                                 [&data](benchmark::State& state) { compress(state, data); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("decompress/" + set.name).c_str(),
                                 [&data](benchmark::State& state) { decompress(state, data); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        ("reference_compress/" + set.name).c_str(),
        [&data](benchmark::State& state) { reference_compress(state, data); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
