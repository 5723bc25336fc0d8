// Serving benchmark over the asset table compiled into the shell: the table's size
// compressed against plain, then the time to look up and decompress its largest asset, and
// to serve the document for a route.
#include "config/compiled_configuration.hpp"
#include "core/asset_server.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// A function-local static, built on the first call, so every benchmark shares one table and its
// construction stays outside the timed loops.
const yanchu::AssetTable& table() {
    static const yanchu::AssetTable assets(yanchu::embedded_asset_table());
    return assets;
}

// Linear scan keeping the first entry with the greatest plain size; main calls it only after
// checking that the table is not empty.
const yanchu::AssetEntry& largest() {
    const yanchu::AssetEntry* biggest = nullptr;
    for (const auto& entry : table().entries())
        if (!biggest || entry.plain_size > biggest->plain_size) biggest = &entry;
    return *biggest;
}

void LookupAndDecompressLargestAsset(benchmark::State& state) {
    const auto& entry = largest();
    // The key is copied once, outside the loop, so only the lookup is timed.
    const std::string key(entry.key);
    for (auto _ : state) {
        auto bytes = table().lookup(key);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(key);
    // Counts the plain size per iteration, so the reported throughput is in decompressed bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * entry.plain_size);
}
BENCHMARK(LookupAndDecompressLargestAsset)->Unit(benchmark::kMicrosecond);

void ServeRouteFallingBackToDocument(benchmark::State& state) {
    const yanchu::AssetServer server(table());
    for (auto _ : state) {
        // The path names a route, not a file in the table, so each iteration times the fall back
        // to the document.
        auto served = server.serve("/admin/dashboard");
        benchmark::DoNotOptimize(served);
    }
}
BENCHMARK(ServeRouteFallingBackToDocument)->Unit(benchmark::kMicrosecond);

void LookupMissOnly(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(table().find("/assets/not-there.js"));
}
BENCHMARK(LookupMissOnly);

} // namespace

int main(int argc, char** argv) {
    std::size_t compressed = 0, plain = 0;
    for (const auto& entry : table().entries()) {
        compressed += entry.compressed.size();
        plain += entry.plain_size;
    }
    // Comes before largest() and before the ratio divides by plain.
    if (table().size() == 0) {
        std::fprintf(stderr, "bench_serving: the asset table is empty\n");
        return 1;
    }
    const auto& biggest = largest();
    std::printf("asset table: %zu entries, %zu bytes compressed of %zu plain (%.1f %%)\n",
                table().size(), compressed, plain, 100.0 * compressed / plain);
    std::printf("largest asset: %.*s, %zu bytes compressed of %zu plain\n\n",
                static_cast<int>(biggest.key.size()), biggest.key.data(), biggest.compressed.size(),
                biggest.plain_size);
    // Flushed so the summary appears before the benchmark library's own output.
    std::fflush(stdout);

    // Initialize takes the library's own flags out of argc and argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
