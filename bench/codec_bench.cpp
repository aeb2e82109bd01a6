// Bytes per second of every kernel this CPU supports, with memcpy in the
// same run as the yardstick: of the same size, and of the encoder's and the
// decoder's output for it. Kernel rates count input bytes, memcpy rates the
// bytes copied.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/kernel.h"

namespace {

std::vector<uint8_t> random_bytes(size_t n) {
    std::mt19937_64 rng(42);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

std::string encoded(size_t n) {
    auto bytes = random_bytes(n / 4 * 3);
    kavro_encoder e{};
    std::string s(kavro_encode_room(bytes.size()), '\0');
    size_t used = base64_encode_chunk_with(*kernels[kernel_count - 1], &e, bytes.data(), bytes.size(), s.data());
    s.resize(used + kavro_encode_finish(&e, s.data() + used));
    return s;
}

std::string wrapped(size_t n, const char *eol) {
    std::string text = encoded(n), out;
    for (size_t i = 0; out.size() < n; i += 76) out += text.substr(i % text.size(), 76) + eol;
    out.resize(n);
    return out;
}

// Mail text with stray escapes, spaces and high bytes now and then (never
// two at once: "%%" would end the data).
std::string noisy(size_t n) {
    std::string text = wrapped(n, "\r\n");
    std::mt19937 rng(7);
    for (size_t i = 0; i < text.size(); i += 4 + rng() % 200) {
        const char *junk[] = {" ", "\t", "\xa0", "%2B", "%41"};
        const char *j = junk[rng() % 5];
        std::memcpy(&text[i], j, std::min(std::strlen(j), text.size() - i));
    }
    return text;
}

// memcpy of n bytes, or of what n bytes encode or decode to: the yardstick
// for a kernel is the copy of its output.
void bench_memcpy(benchmark::State &state, size_t times, size_t per) {
    size_t n = static_cast<size_t>(state.range(0)) * times / per;
    std::vector<uint8_t> src = random_bytes(n), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void bench_encode(benchmark::State &state, const kernel *k) {
    size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> src = random_bytes(n);
    std::vector<char> dst(kavro_encode_room(n));
    for (auto _ : state) {
        kavro_encoder e{};
        benchmark::DoNotOptimize(base64_encode_chunk_with(*k, &e, src.data(), n, dst.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void bench_decode(benchmark::State &state, const kernel *k, std::string (*make)(size_t)) {
    size_t n = static_cast<size_t>(state.range(0));
    std::string text = make(n);
    std::vector<uint8_t> dst(kavro_decode_room(n));
    for (auto _ : state) {
        kavro_decoder d{};
        benchmark::DoNotOptimize(
            base64_decode_chunk_with(*k, &d, reinterpret_cast<const uint8_t *>(text.data()), n, dst.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

std::string lines_lf(size_t n) { return wrapped(n, "\n"); }
std::string lines_crlf(size_t n) { return wrapped(n, "\r\n"); }

// Short texts, as a line or a small message at a time, then sizes past the
// caches.
void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(80)->Arg(300)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(64 << 20);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("memcpy", bench_memcpy, 1, 1)->Apply(sizes);
    benchmark::RegisterBenchmark("memcpy_encoded", bench_memcpy, 4, 3)->Apply(sizes);
    benchmark::RegisterBenchmark("memcpy_decoded", bench_memcpy, 3, 4)->Apply(sizes);
    struct {
        const char *name;
        std::string (*make)(size_t);
    } texts[] = {{"unbroken", encoded}, {"lines76", lines_lf}, {"crlf76", lines_crlf}, {"noisy", noisy}};
    for (size_t i = 0; i < kernel_count; i++) {
        const kernel *k = kernels[i];
        if (!k->supported()) {
            std::fprintf(stderr, "skipped: the %s kernel, which this CPU cannot run\n", k->name);
            continue;
        }
        benchmark::RegisterBenchmark((std::string("encode/") + k->name).c_str(), bench_encode, k)->Apply(sizes);
        for (const auto &t : texts)
            benchmark::RegisterBenchmark((std::string("decode_") + t.name + "/" + k->name).c_str(), bench_decode, k,
                                         t.make)
                ->Apply(sizes);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
