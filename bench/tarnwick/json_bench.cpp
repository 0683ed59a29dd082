// Parse and print speed of the JSON library on three kinds of document, each at its small size and
// at 50 MB of printed text, with memcpy of the same bytes as the ceiling. Printing is judged against
// 200 MB/s (10^6 bytes) on one core. The same printer with the old printf-based number formatter,
// loaded from a module of its own, runs in the same process for comparison and must print the same
// bytes. On a busy machine --benchmark_repetitions=5 gives the summary medians.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tarnwick/cjson.h"

namespace {

constexpr double kTargetMBps = 200.0;
constexpr std::size_t kLargeBytes = 50000000;
constexpr int kKinds = 3;
constexpr int kDocuments = 2 * kKinds; // 0..2 small, 3..5 the same kinds at 50 MB

// Settings-like records: nested objects, short strings, few numbers.
std::string NestedObjects(int records) {
    std::string text = "{\"devices\":[";
    for (int i = 0; i < records; ++i) {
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
std::string NumberArrays(int points) {
    std::string text = "[";
    for (int i = 0; i < points; ++i) {
        char point[96];
        std::snprintf(point, sizeof(point), "%s[%.6f,%.6f,%d]", i == 0 ? "" : ",", i * 0.125 - 300.5,
                      1.0 / (i + 3), i % 4096);
        text += point;
    }
    return text + "]";
}

// Long free texts with a few escapes.
std::string LongStrings(int notes) {
    std::string text = "{\"notes\":[";
    for (int i = 0; i < notes; ++i) {
        text += i == 0 ? "\"" : ",\"";
        for (int j = 0; j < 40; ++j) {
            text += "Scan line finished without faults; next layer queued. ";
        }
        text += "\\n\\t\\\"end\\\"\"";
    }
    return text + "]}";
}

const char *const kKindNames[kKinds] = {"nested objects", "number arrays", "long strings"};
const int kSmallCounts[kKinds] = {2000, 20000, 200};

std::string Generate(int kind, int count) {
    switch (kind) {
    case 0:
        return NestedObjects(count);
    case 1:
        return NumberArrays(count);
    default:
        return LongStrings(count);
    }
}

std::string Name(int document) {
    return std::string(kKindNames[document % kKinds]) + (document >= kKinds ? " 50 MB" : "");
}

// The comparison module: the same JSON code with the old number formatter.
struct OldLibrary {
    cJSON *(*parse)(const char *, size_t) = nullptr;
    char *(*printUnformatted)(const cJSON *, size_t *) = nullptr;
    char *(*print)(const cJSON *, size_t *) = nullptr;
    void (*free)(void *) = nullptr;
};

template <typename Function> void Bind(void *module, const char *name, Function &function) {
    function = reinterpret_cast<Function>(dlsym(module, name));
    if (function == nullptr) {
        std::fprintf(stderr, "%s missing in %s\n", name, JSON_OLD_NUMBERS_MODULE);
        std::exit(1);
    }
}

const OldLibrary &Old() {
    static const OldLibrary library = [] {
        void *module = dlopen(JSON_OLD_NUMBERS_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", JSON_OLD_NUMBERS_MODULE, dlerror());
            std::exit(1);
        }
        OldLibrary old;
        Bind(module, "cJSON_ParseWithLength", old.parse);
        Bind(module, "cJSON_PrintUnformatted", old.printUnformatted);
        Bind(module, "cJSON_Print", old.print);
        Bind(module, "cJSON_free", old.free);
        return old;
    }();
    return library;
}

std::string PrintedBy(char *(*print)(const cJSON *, size_t *), void (*release)(void *), const cJSON *tree) {
    size_t length = 0;
    char *text = print(tree, &length);
    std::string printed = text != nullptr ? std::string(text, length) : std::string();
    release(text);
    return printed;
}

const std::string &Text(int document) {
    static std::vector<std::string> texts(kDocuments);
    std::string &text = texts[static_cast<std::size_t>(document)];
    if (text.empty()) {
        const int kind = document % kKinds;
        int count = kSmallCounts[kind];
        if (document >= kKinds) {
            // Enough records of the small document's kind for 50 MB of printed text.
            const std::string &small = Text(kind);
            cJSON *tree = cJSON_ParseWithLength(small.data(), small.size());
            const std::size_t printed = PrintedBy(cJSON_PrintUnformatted, cJSON_free, tree).size();
            cJSON_Delete(tree);
            count =
                static_cast<int>(static_cast<std::size_t>(count) * ((kLargeBytes + printed - 1) / printed));
        }
        text = Generate(kind, count);
    }
    return text;
}

// Nodes of the printed trees, one after the other as a parse lays them out in a fresh process:
// otherwise a 50 MB tree is built in the holes that the parse benchmarks' trees left, and its walk
// measures those. Released all at once.
class Arena {
public:
    static void *Allocate(std::size_t size) {
        size = (size + 15) & ~std::size_t{15};
        if (size > left_) {
            const std::size_t block = size > kBlock ? size : kBlock;
            blocks_.push_back(std::make_unique<unsigned char[]>(block));
            next_ = blocks_.back().get();
            left_ = block;
        }
        void *memory = next_;
        next_ += size;
        left_ -= size;
        return memory;
    }
    static void Release(void *) {}
    static void Clear() {
        blocks_.clear();
        next_ = nullptr;
        left_ = 0;
    }

private:
    static constexpr std::size_t kBlock = std::size_t{64} << 20;
    static inline std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    static inline unsigned char *next_ = nullptr;
    static inline std::size_t left_ = 0;
};

// One parsed document at a time: the 50 MB trees take hundreds of MB each. The tree's nodes come
// from the arena; printing allocates with the platform's functions.
const cJSON *Tree(int document) {
    static int held = -1;
    static cJSON *tree = nullptr;
    if (held != document) {
        cJSON_Hooks arena = {Arena::Allocate, Arena::Release};
        cJSON_InitHooks(&arena);
        cJSON_Delete(tree);
        Arena::Clear();
        const std::string &text = Text(document);
        tree = cJSON_ParseWithLength(text.data(), text.size());
        cJSON_InitHooks(nullptr);
        held = document;
    }
    return tree;
}

void Report(benchmark::State &state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetLabel(Name(static_cast<int>(state.range(0))));
}

void Parse(benchmark::State &state) {
    const std::string &text = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        cJSON *tree = cJSON_ParseWithLength(text.data(), text.size());
        benchmark::DoNotOptimize(tree);
        cJSON_Delete(tree);
    }
    Report(state, text.size());
}

void PrintWith(benchmark::State &state, char *(*print)(const cJSON *, size_t *), void (*release)(void *)) {
    const cJSON *tree = Tree(static_cast<int>(state.range(0)));
    const std::size_t length = PrintedBy(print, release, tree).size();
    for (auto _ : state) {
        char *printed = print(tree, nullptr);
        benchmark::DoNotOptimize(printed);
        release(printed);
    }
    Report(state, length);
}

void Print(benchmark::State &state) {
    PrintWith(state, cJSON_PrintUnformatted, cJSON_free);
}

void PrintOldFormatter(benchmark::State &state) {
    PrintWith(state, Old().printUnformatted, Old().free);
}

void Memcpy(benchmark::State &state) {
    const std::string &text = Text(static_cast<int>(state.range(0)));
    std::vector<char> copy(text.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::ClobberMemory();
    }
    Report(state, text.size());
}

// Keeps the print figures (MB/s) for the summary: the median when repetitions are asked for.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (run.error_occurred || rate == run.counters.end()) {
                continue;
            }
            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            if (run.run_type == Run::RT_Iteration && medians.count(key) == 0) {
                figures[key] = rate->second.value / 1e6;
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                figures[key] = rate->second.value / 1e6;
                medians.insert(key);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> figures;
    std::set<std::string> medians;
};

// Print figures against the target and the old formatter, and whether both print the same bytes.
void Summary(const Collector &collector) {
    std::printf("\nPrinting (unformatted), one core, MB/s of printed text\n");
    std::printf("%-22s %9s %8s %8s %14s %10s  %s\n", "document", "size MB", "print", "target",
                "old formatter", "same text", "verdict");
    for (int document = 0; document < kDocuments; ++document) {
        const std::string key = "/" + std::to_string(document);
        const auto mine = collector.figures.find("Print" + key);
        if (mine == collector.figures.end()) {
            continue;
        }
        const auto old = collector.figures.find("PrintOldFormatter" + key);
        const cJSON *tree = Tree(document);
        const std::string printed = PrintedBy(cJSON_PrintUnformatted, cJSON_free, tree);
        const bool same =
            printed == PrintedBy(Old().printUnformatted, Old().free, tree) &&
            PrintedBy(cJSON_Print, cJSON_free, tree) == PrintedBy(Old().print, Old().free, tree);
        char oldFigure[32] = "-";
        if (old != collector.figures.end()) {
            std::snprintf(oldFigure, sizeof(oldFigure), "%.0f", old->second);
        }
        std::printf("%-22s %9.1f %8.0f %8.0f %14s %10s  %s\n", Name(document).c_str(),
                    static_cast<double>(printed.size()) / 1e6, mine->second, kTargetMBps, oldFigure,
                    same ? "yes" : "NO", mine->second >= kTargetMBps ? "meets target" : "BELOW TARGET");
    }
}

} // namespace

int main(int argc, char **argv) {
    for (int document = 0; document < kDocuments; ++document) {
        benchmark::RegisterBenchmark("Parse", Parse)->Arg(document);
        benchmark::RegisterBenchmark("Print", Print)->Arg(document);
        benchmark::RegisterBenchmark("PrintOldFormatter", PrintOldFormatter)->Arg(document);
        benchmark::RegisterBenchmark("Memcpy", Memcpy)->Arg(document);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    Summary(collector);
    benchmark::Shutdown();
    return 0;
}
