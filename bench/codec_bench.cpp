// SPDX-License-Identifier: MIT
// Bytes per second of every kernel this CPU supports, with memcpy in the
// same run as the yardstick: of the same size, and of the encoder's and the
// decoder's output for it. Kernel rates count input bytes, memcpy rates the
// bytes copied. Short strings run many different strings of random length
// per step, so that their branches are not trivially predicted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec_with.h"
#include "lib/kernel_table.h"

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
    size_t used = encode_chunk_with(*kernels[kernel_count - 1], &e, bytes.data(), bytes.size(), s.data());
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
        benchmark::DoNotOptimize(encode_chunk_with(*k, &e, src.data(), n, dst.data()));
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
            decode_chunk_with(*k, &d, reinterpret_cast<const uint8_t *>(text.data()), n, dst.data()));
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

// Short strings: lengths drawn from [lo, hi], one pool per direction; a
// decoder's strings are the text of random bytes, of about that length.
struct short_pool {
    std::string all;  // the strings one after another, as a caller's records might lie
    std::vector<std::string_view> items;
};

constexpr size_t short_count = 4096;

short_pool short_strings(size_t lo, size_t hi, bool text) {
    std::mt19937 rng(static_cast<unsigned>(lo * 1000 + hi));
    short_pool p;
    std::vector<size_t> ends;
    for (size_t i = 0; i < short_count; i++) {
        size_t len = lo + rng() % (hi - lo + 1);
        std::string s(text ? len / 4 * 3 + len % 4 : len, '\0');
        for (auto &c : s) c = static_cast<char>(rng());
        if (text) {
            kavro_encoder e{};
            std::string t(kavro_encode_room(s.size()) + KAVRO_ENCODE_FINISH_ROOM, '\0');
            size_t used = kavro_encode_chunk(&e, s.data(), s.size(), t.data());
            t.resize(used + kavro_encode_finish(&e, t.data() + used));
            s = t;
        }
        p.all += s;
        ends.push_back(p.all.size());
    }
    for (size_t i = 0, start = 0; i < short_count; start = ends[i++])
        p.items.emplace_back(p.all.data() + start, ends[i] - start);
    return p;
}

// One string through the chunk API, on a fresh state: with kernel k, or
// with the public functions where k is null.
size_t short_chunk(bool encode, const kernel *k, std::string_view s, uint8_t *out) {
    const auto *in = reinterpret_cast<const uint8_t *>(s.data());
    auto *text = reinterpret_cast<char *>(out);
    if (encode) {
        kavro_encoder e{};
        size_t used =
            k != nullptr ? encode_chunk_with(*k, &e, in, s.size(), text) : kavro_encode_chunk(&e, in, s.size(), text);
        return used + kavro_encode_finish(&e, text + used);
    }
    kavro_decoder d{};
    size_t used =
        k != nullptr ? decode_chunk_with(*k, &d, in, s.size(), out) : kavro_decode_chunk(&d, in, s.size(), out);
    return used + kavro_decode_finish(&d, out + used);
}

template <bool encode>
void bench_short_chunk(benchmark::State &state, const kernel *k) {
    size_t hi = static_cast<size_t>(state.range(1));
    short_pool p = short_strings(static_cast<size_t>(state.range(0)), hi, !encode);
    std::vector<uint8_t> dst(kavro_encode_room(hi) + kavro_decode_room(hi + 4));
    for (auto _ : state) {
        for (const auto &s : p.items) {
            benchmark::DoNotOptimize(short_chunk(encode, k, s, dst.data()));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.all.size()));
}

// The whole-buffer functions, malloc and free included. Builds from before
// they took size_t lengths took the length in and out, so that the same
// source can time both.
#ifdef KAVRO_ENCODE_ROOM_MAX
void *whole(bool encode, std::string_view s, size_t *len) {
    return encode ? static_cast<void *>(kavro_encode(s.data(), s.size(), len))
                  : static_cast<void *>(kavro_decode(s.data(), s.size(), len));
}
#else
void *whole(bool encode, std::string_view s, size_t *len) {
    auto n = static_cast<int64_t>(s.size());
    void *out =
        encode ? static_cast<void *>(kavro_encode(s.data(), &n)) : static_cast<void *>(kavro_decode(s.data(), &n));
    *len = static_cast<size_t>(n);
    return out;
}
#endif

template <bool encode>
void bench_short_whole(benchmark::State &state) {
    short_pool p = short_strings(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)), !encode);
    for (auto _ : state) {
        for (const auto &s : p.items) {
            size_t len = 0;
            void *out = whole(encode, s, &len);
            benchmark::DoNotOptimize(out);
            std::free(out);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.all.size()));
}

void short_sizes(benchmark::internal::Benchmark *b) { b->Args({4, 16})->Args({16, 64})->Args({32, 128}); }

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("memcpy", bench_memcpy, 1, 1)->Apply(sizes);
    benchmark::RegisterBenchmark("memcpy_encoded", bench_memcpy, 4, 3)->Apply(sizes);
    benchmark::RegisterBenchmark("memcpy_decoded", bench_memcpy, 3, 4)->Apply(sizes);
    struct {
        const char *name;
        std::string (*make)(size_t);
    } texts[] = {{"unbroken", encoded}, {"lines76", lines_lf}, {"crlf76", lines_crlf}, {"noisy", noisy}};
    benchmark::RegisterBenchmark("short_encode_whole", bench_short_whole<true>)->Apply(short_sizes);
    benchmark::RegisterBenchmark("short_decode_whole", bench_short_whole<false>)->Apply(short_sizes);
    benchmark::RegisterBenchmark("short_encode_chunk", bench_short_chunk<true>, nullptr)->Apply(short_sizes);
    benchmark::RegisterBenchmark("short_decode_chunk", bench_short_chunk<false>, nullptr)->Apply(short_sizes);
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
        benchmark::RegisterBenchmark((std::string("short_encode_chunk/") + k->name).c_str(), bench_short_chunk<true>, k)
            ->Apply(short_sizes);
        benchmark::RegisterBenchmark((std::string("short_decode_chunk/") + k->name).c_str(), bench_short_chunk<false>,
                                     k)
            ->Apply(short_sizes);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
