// What one request of the application's origin costs, step by step and in
// full, for every asset of the built-in set.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/serve.hpp"
#include "shell/config.hpp"

namespace {

// The benchmarks that need the set share this one; main() stops early when its entries are empty.
const tavik::AssetSet& set() { return tavik::builtin_assets(); }

// The size test guards the subtraction: with a text shorter than the suffix it would wrap round
// and substr() would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The assets that matter most: the page, the script, the stylesheet and the
// largest font; found by kind, since the built names carry content hashes.
std::vector<const tavik::AssetEntry*> key_assets() {
    // Each stays null until an entry of its kind turns up.
    const tavik::AssetEntry* page = nullptr;
    const tavik::AssetEntry* script = nullptr;
    const tavik::AssetEntry* style = nullptr;
    const tavik::AssetEntry* font = nullptr;
    for (const tavik::AssetEntry& entry : set().entries) {
        if (entry.path == "/index.html")
            page = &entry;
        else if (ends_with(entry.path, ".js") && (!script || entry.served_size > script->served_size))
            script = &entry;
        else if (ends_with(entry.path, ".css") && (!style || entry.served_size > style->served_size))
            style = &entry;
        else if (ends_with(entry.path, ".woff2") && (!font || entry.served_size > font->served_size))
            font = &entry;
    }
    std::vector<const tavik::AssetEntry*> found;
    // Kinds the set lacks are left out, so callers get up to four non-null pointers, in this
    // order.
    for (const tavik::AssetEntry* entry : {page, script, style, font})
        if (entry) found.push_back(entry);
    return found;
}

void lookup(benchmark::State& state, const tavik::AssetEntry* entry) {
    // Copied before the loop, so building the string is not part of the timing.
    const std::string path(entry->path);
    for (auto _ : state) {
        const tavik::AssetEntry* hit = tavik::find_asset(set(), path);
        benchmark::DoNotOptimize(hit);
    }
}

// A null result is timed like a hit, so requests that resolve to nothing can be measured too.
void resolve(benchmark::State& state, std::string request) {
    for (auto _ : state) {
        const tavik::AssetEntry* hit = tavik::resolve(set(), request);
        benchmark::DoNotOptimize(hit);
    }
}

// The result is destroyed within each iteration, so releasing it is counted along with the
// decoding.
void decompress(benchmark::State& state, const tavik::AssetEntry* entry) {
    for (auto _ : state) {
        auto bytes = tavik::decompress(*entry);
        if (!bytes) {
            // SkipWithError() does not leave the loop by itself, hence the return.
            state.SkipWithError("decompression failed");
            return;
        }
        benchmark::DoNotOptimize(bytes->data());
    }
    // Throughput is counted in served_size: 1000 iterations over an entry of 50000 give 50,000,000
    // bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(entry->served_size));
}

void policy(benchmark::State& state) {
    // Gathering the hashes stays outside the loop, so complete_policy() alone is timed.
    const auto hashes = tavik::script_hashes(set(), "/index.html");
    const std::span<const std::string_view> global = set().global_hashes;
    // Relies on script_hashes() listing the global hashes first: with 2 global ones and 5 in all,
    // the last 3 are the page's own. A list shorter than the global one would put the start past
    // the end.
    std::vector<std::string_view> own(hashes.begin() + static_cast<std::ptrdiff_t>(global.size()),
                                      hashes.end());
    const std::string base = "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:";
    for (auto _ : state) {
        std::string completed = tavik::complete_policy(base, global, own);
        benchmark::DoNotOptimize(completed.data());
    }
}

// The whole answer as the shell gets it: resolve, decompress, type, policy.
void serve(benchmark::State& state, std::string request, std::size_t served_size) {
    for (auto _ : state) {
        // The qualifier is needed, as a plain serve would name this benchmark function.
        auto response = tavik::serve(request);
        if (!response) {
            state.SkipWithError("serving failed");
            return;
        }
        benchmark::DoNotOptimize(response->body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(served_size));
}

// What the UI thread does per request once bodies are streamed: resolve,
// type and policy; the decoding happens later, on GIO's worker threads.
void open_streamed(benchmark::State& state, std::string request) {
    for (auto _ : state) {
        auto response = tavik::serve_streamed(request);
        if (!response) {
            state.SkipWithError("serving failed");
            return;
        }
        // The reader is not called here, so no reading of the body enters this figure.
        benchmark::DoNotOptimize(response->body_size);
    }
}

// Time to the first piece WebKit asks for (it reads 8 KiB at a time), and
// to the whole body read that way.
void read_streamed(benchmark::State& state, std::string request, bool whole) {
    // One buffer serves all iterations, which keeps its allocation out of the timing.
    std::string piece(8192, '\0');
    for (auto _ : state) {
        // A fresh response for each iteration, since reading uses up the last one; both variants
        // therefore include the cost of opening it.
        auto response = tavik::serve_streamed(request);
        if (!response) {
            state.SkipWithError("serving failed");
            return;
        }
        for (;;) {
            auto got = response->reader(piece);
            if (!got) {
                state.SkipWithError("reading failed");
                return;
            }
            // Zero marks the end, and a short read does not. If reads fill the buffer, a
            // 20000-byte body takes 8192, 8192 and 3616 bytes, then a fourth call that returns 0.
            // Without whole, the first read ends the loop.
            if (*got == 0 || !whole) break;
        }
        benchmark::DoNotOptimize(piece.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Removes the library's own flags from argv, so whatever the next check still finds is
    // unknown.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (set().entries.empty()) {
        std::fputs("serve_bench: the built-in asset set is empty\n", stderr);
        return 1;
    }

    for (const tavik::AssetEntry* entry : key_assets()) {
        const std::string path(entry->path);
        // The path's leading slash doubles as the separator in the name, as in
        // "lookup/index.html".
        benchmark::RegisterBenchmark(("lookup" + path).c_str(), lookup, entry);
        benchmark::RegisterBenchmark(("decompress" + path).c_str(), decompress, entry);
    }
    for (const char* request : {"/", "/index", "/assets"})
        benchmark::RegisterBenchmark((std::string("resolve ") + request).c_str(), resolve,
                                     std::string(request));
    benchmark::RegisterBenchmark("policy /index.html", policy);
    // The path is handed over by value because the local string is gone before the benchmarks run.
    for (const tavik::AssetEntry& entry : set().entries) {
        const std::string path(entry.path);
        benchmark::RegisterBenchmark(("serve" + path).c_str(), serve, path, entry.served_size);
        benchmark::RegisterBenchmark(("ui-thread" + path).c_str(), open_streamed, path);
    }
    for (const tavik::AssetEntry& entry : set().entries) {
        const std::string path(entry.path);
        // Scripts alone get the two streamed readings, which differ just in the last argument:
        // stop after one piece, or read to the end.
        if (!ends_with(path, ".js")) continue;
        benchmark::RegisterBenchmark(("first-byte" + path).c_str(), read_streamed, path, false);
        benchmark::RegisterBenchmark(("streamed" + path).c_str(), read_streamed, path, true);
    }

    // Up to here the benchmarks were merely registered; the timing happens in this call, subject
    // to any filter given on the command line.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
