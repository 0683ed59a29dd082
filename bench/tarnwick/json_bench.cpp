// Parse and print speed of the JSON library on three kinds of document, with memcpy of the same
// bytes as the ceiling. Judged against 200 MB/s for number-light documents on one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tarnwick/cjson.h"

namespace {

constexpr double kTargetMBps = 200.0;

// Settings-like records: nested objects, short strings, few numbers.
std::string NestedObjects()
{
    std::string text = "{\"devices\":[";
    for (int i = 0; i < 2000; ++i) {
        char record[512];
        std::snprintf(record, sizeof(record),
                      "%s{\"name\":\"board-%04d\",\"enabled\":%s,\"owner\":{\"team\":\"marking\","
                      "\"site\":\"hall %d\",\"tags\":[\"laser\",\"galvo\",\"usb\"]},"
                      "\"limits\":{\"axis\":\"xyzr\",\"mode\":\"home first\",\"note\":null}}",
                      i == 0 ? "" : ",", i, i % 2 == 0 ? "true" : "false", i % 7);
        text += record;
    }
    return text + "]}";
}

// Coordinate lists: almost every byte belongs to a number.
std::string NumberArrays()
{
    std::string text = "[";
    for (int i = 0; i < 20000; ++i) {
        char point[96];
        std::snprintf(point, sizeof(point), "%s[%.6f,%.6f,%d]", i == 0 ? "" : ",", i * 0.125 - 300.5,
                      1.0 / (i + 3), i % 4096);
        text += point;
    }
    return text + "]";
}

// Long free texts with a few escapes.
std::string LongStrings()
{
    std::string text = "{\"notes\":[";
    for (int i = 0; i < 200; ++i) {
        text += i == 0 ? "\"" : ",\"";
        for (int j = 0; j < 40; ++j) {
            text += "Scan line finished without faults; next layer queued. ";
        }
        text += "\\n\\t\\\"end\\\"\"";
    }
    return text + "]}";
}

const std::string &Document(int kind)
{
    static const std::vector<std::string> documents = {NestedObjects(), NumberArrays(),
                                                       LongStrings()};
    return documents[static_cast<std::size_t>(kind)];
}

const char *const kNames[] = {"nested objects", "number arrays", "long strings"};

void Report(benchmark::State &state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetLabel(kNames[state.range(0)]);
    // Throughput as a multiple of the 200 MB/s target (shown per second by the library).
    state.counters["of_target"] = benchmark::Counter(static_cast<double>(bytes) / 1e6 / kTargetMBps,
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void Parse(benchmark::State &state)
{
    const std::string &text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        cJSON *tree = cJSON_ParseWithLength(text.data(), text.size());
        benchmark::DoNotOptimize(tree);
        cJSON_Delete(tree);
    }
    Report(state, text.size());
}

void Print(benchmark::State &state)
{
    const std::string &text = Document(static_cast<int>(state.range(0)));
    cJSON *tree = cJSON_ParseWithLength(text.data(), text.size());
    size_t length = 0;
    cJSON_free(cJSON_PrintUnformatted(tree, &length));
    for (auto _ : state) {
        char *printed = cJSON_PrintUnformatted(tree, nullptr);
        benchmark::DoNotOptimize(printed);
        cJSON_free(printed);
    }
    cJSON_Delete(tree);
    Report(state, length);
}

void Memcpy(benchmark::State &state)
{
    const std::string &text = Document(static_cast<int>(state.range(0)));
    std::vector<char> copy(text.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::ClobberMemory();
    }
    Report(state, text.size());
}

BENCHMARK(Parse)->DenseRange(0, 2);
BENCHMARK(Print)->DenseRange(0, 2);
BENCHMARK(Memcpy)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
