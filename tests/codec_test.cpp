// The codec through every kernel this CPU supports, against RFC 4648 and
// against the independent models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kavro/kavro.h"
#include "lib/kernel.h"
#include "model.h"
#include "tested_kernels.h"

namespace {

std::string take(void *buf, int64_t len) {
    std::string s(static_cast<const char *>(buf), static_cast<size_t>(len));
    EXPECT_EQ(static_cast<const char *>(buf)[len], '\0');  // the NUL after the data
    std::free(buf);
    return s;
}

// The input sits at the very end of an exact-size allocation, after `offset`
// bytes, so any read past its end is out of bounds.
struct exact_buffer {
    std::unique_ptr<char[]> block;
    const char *data;
    exact_buffer(const std::string &s, size_t offset) : block(new char[offset + s.size()]) {
        std::memcpy(block.get() + offset, s.data(), s.size());
        data = block.get() + offset;
    }
};

class Kernel : public ::testing::TestWithParam<size_t> {
  protected:
    const kernel &k = *tested_kernels()[GetParam()];
    void SetUp() override {
        if (!k.supported()) GTEST_SKIP() << k.name << " is not supported by this CPU";
    }
    std::string encode(const std::string &bytes, size_t offset = 0) {
        exact_buffer in(bytes, offset);
        int64_t len = static_cast<int64_t>(bytes.size());
        char *out = base64_encode_with(k, in.data, &len);
        return take(out, len);
    }
    std::string decode(const std::string &text, size_t offset = 0) {
        exact_buffer in(text, offset);
        int64_t len = static_cast<int64_t>(text.size());
        uint8_t *out = base64_decode_with(k, in.data, &len);
        return take(out, len);
    }
};

INSTANTIATE_TEST_SUITE_P(All, Kernel, ::testing::Range(size_t{0}, tested_kernels().size()),
                         [](const auto &info) { return tested_kernel_name(info.param); });

TEST_P(Kernel, Rfc4648Vectors) {
    const char *vectors[][2] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (auto &v : vectors) {
        EXPECT_EQ(encode(v[0]), v[1]);
        EXPECT_EQ(decode(v[1]), v[0]);
    }
}

TEST_P(Kernel, LenientDecodingRules) {
    using namespace std::string_literals;
    struct Case {
        std::string text, bytes;
    } cases[] = {
        {"SGVsbG8=", "Hello"},
        {"SGVsbG8", "Hello"},
        {"SGVs bG8=\n", "Hello"},
        {"SG\x01Vs\x80"
         "bG\xff"
         "8=",
         "Hello"},
        {"SGVsbG8_more", "Hello"},
        {"SGVsbG8=SGVsbG8=", "Hello"},
        {"SGVsbG8%3D", "Hello\0"s},
        {"+w==", "\xfb"},
        {"-w==", "\xfb"},
        {"[w==", "\xfb"},
        {"%2Bw==", "\xfb"},
        {"/w==", "\xff"},
        {"]w==", "\xff"},
        {"%5Fw==", "\xff"},
        {"SGVs\0bG8="s, "Hel"},
        {"SGVs%00bG8=", "Hel"},
        {"SGVs%zzbG8=", "Hel"},
        {"SGVs%", "Hel"},
        {"SGVs%4", "Hel"},  // one hex digit: "4" (0x04) is skipped
        {"%25%25%25%25", "\0\0\0"s},
        {"\x7f\x7f\x7f\x7f", "\0\0\0"s},
        {"\x80SG\xffVs\xfe", "Hel"},
        {"", ""},
        {"Q", ""},
        {"QQ", "A"},
        {"QUE", "AA"},
        // Escapes: white space first, a sign counts, the position moves two
        // past the "%" whatever was read.
        {"% 41QUFB", "\x03T\x14\x14"},
        {"%+1QUFB", "AAA"},
        {"%-1QUFB", "AAA"},
        {"%0xQUFB", ""},
        {"%41", ""},
        {"%41%41%41%41", "\x00\x00\x00"s},
        {"%51%55%45%42", "AA\x01"},
        {"%4 QUFB", "AAA"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decode(c.text), c.bytes) << '"' << c.text << '"';
        EXPECT_EQ(model_decode(c.text), c.bytes) << "model: \"" << c.text << '"';
    }
}

TEST_P(Kernel, LengthConvention) {
    // A missing or negative length means a NUL-terminated input.
    int64_t neg = -1;
    char *prefix = base64_encode_with(k, "foob\0ar", &neg);
    EXPECT_EQ(take(prefix, neg), "Zm9vYg==");
    char *text = base64_encode_with(k, "foobar", nullptr);
    EXPECT_STREQ(text, "Zm9vYmFy");
    std::free(text);
    uint8_t *bytes = base64_decode_with(k, "Zm9vYmFy", nullptr);
    EXPECT_STREQ(reinterpret_cast<char *>(bytes), "foobar");
    std::free(bytes);
    neg = -5;
    bytes = base64_decode_with(k, "Zm9v\0YmFy", &neg);
    EXPECT_EQ(take(bytes, neg), "foo");
    // A length of 0 is a real length.
    int64_t zero = 0;
    text = base64_encode_with(k, "foo", &zero);
    EXPECT_EQ(take(text, zero), "");
    zero = 0;
    bytes = base64_decode_with(k, "Zm9v", &zero);
    EXPECT_EQ(take(bytes, zero), "");
}

std::string random_bytes(std::mt19937 &rng, size_t n) {
    std::string s(n, '\0');
    for (auto &c : s) c = static_cast<char>(rng());
    return s;
}

// The chunk encoder's output at `offset` in a buffer of exactly the room it
// states, so that the output meets every alignment and any write past the
// room is out of bounds.
std::string encode_at(const kernel &k, const std::string &bytes, size_t offset) {
    exact_buffer in(bytes, 0);
    size_t room = kavro_encode_room(bytes.size()) + KAVRO_ENCODE_FINISH_ROOM;
    std::unique_ptr<char[]> buf(new char[offset + room]);
    kavro_encoder e{};
    char *out = buf.get() + offset;
    size_t got = base64_encode_chunk_with(k, &e, reinterpret_cast<const uint8_t *>(in.data), bytes.size(), out);
    got += kavro_encode_finish(&e, out + got);
    return std::string(out, got);
}

TEST_P(Kernel, EncodesEveryLengthAtEveryOffset) {
    std::mt19937 rng(1);
    for (size_t n = 0; n <= 300; n++) {
        std::string bytes = random_bytes(rng, n);
        std::string expected = model_encode(bytes);
        for (size_t offset = 0; offset < 64; offset++) {
            std::string text = encode(bytes, offset);
            ASSERT_EQ(text, expected) << "length " << n << " offset " << offset;
            ASSERT_EQ(decode(text, offset), bytes);
            ASSERT_EQ(encode_at(k, bytes, offset), expected) << "length " << n << " output offset " << offset;
        }
    }
}

// Text that is mostly base64 with the given extras mixed in at random.
std::string noisy_text(std::mt19937 &rng, size_t n, const std::string &extras, unsigned per_mille) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-[]";
    std::string s;
    while (s.size() < n) {
        if (rng() % 1000 < per_mille)
            s += extras[rng() % extras.size()];
        else
            s += digits[rng() % (sizeof digits - 1)];
    }
    return s.substr(0, n);
}

TEST_P(Kernel, DecodesAdversarialTextLikeTheModel) {
    using namespace std::string_literals;
    std::mt19937 rng(2);
    const std::string white = " \t\r\n\v\f"s, high = "\x80\xa0\xff\x7f\x01\x1f"s;
    const std::string escapes = "%%%% +-xX0123456789abcdefABCDEFgz"s, ends = "=_\0"s;
    const std::string mixes[] = {white,           white + high,   escapes,
                                 escapes + white, escapes + ends, white + high + escapes + ends};
    for (size_t n = 0; n <= 300; n++) {
        for (const auto &extras : mixes) {
            for (unsigned density : {5u, 50u, 300u}) {
                std::string text = noisy_text(rng, n, extras, density);
                size_t offset = (n + density) % 64;
                ASSERT_EQ(decode(text, offset), model_decode(text))
                    << "length " << n << " density " << density << " text \"" << text << '"';
            }
        }
    }
}

TEST_P(Kernel, DecodesLongNoisyTextLikeTheModel) {
    using namespace std::string_literals;
    std::mt19937 rng(4);
    const std::string extras[] = {" \n\r\t\x80\xff"s, "%%%%3D5f41 \n"s, "\n"s, "=_\0 \n%"s};
    for (const auto &mix : extras) {
        for (unsigned density : {1u, 20u, 200u}) {
            std::string text = noisy_text(rng, 70000, mix, density);
            ASSERT_EQ(decode(text), model_decode(text)) << "density " << density;
        }
    }
    // Long enough for the output buffer to be made present in several steps.
    std::string text = noisy_text(rng, 9 << 20, " \n%%2B", 2);
    ASSERT_EQ(decode(text), model_decode(text));
}

TEST_P(Kernel, DecodesEveryByteValueEverywhere) {
    std::string base = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3";
    for (int b = 0; b < 256; b++) {
        for (size_t pos = 0; pos < base.size(); pos += 5) {
            std::string text = base;
            text[pos] = static_cast<char>(b);
            ASSERT_EQ(decode(text), model_decode(text)) << "byte " << b << " at " << pos;
        }
    }
}

TEST_P(Kernel, DecodesWrappedText) {
    std::mt19937 rng(3);
    std::string bytes = random_bytes(rng, 100000);
    std::string text = model_encode(bytes);
    for (const char *eol : {"\n", "\r\n"}) {
        std::string wrapped;
        for (size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + eol;
        EXPECT_EQ(decode(wrapped), bytes) << "line end " << (eol[1] ? "CRLF" : "LF");
    }
    // Every width up to 80 and some longer, so that line ends of one to six
    // bytes fall at every position of a block and across every lane and
    // block boundary.
    bytes = random_bytes(rng, 3000);
    text = model_encode(bytes);
    std::vector<size_t> widths = {120, 124, 125, 128, 132, 200, 1000};
    for (size_t width = 1; width <= 80; width++) widths.push_back(width);
    for (const char *eol : {"\n", "\r\n", "\r\r\n", " \t\r\n", "\r\n\r\n\r\n"})
        for (size_t width : widths) {
            std::string wrapped;
            for (size_t i = 0; i < text.size(); i += width) wrapped += text.substr(i, width) + eol;
            ASSERT_EQ(decode(wrapped), bytes) << "width " << width << ", line end of " << std::strlen(eol);
        }
    // After four lines of one shape, a fifth that breaks it: a byte that is
    // no digit, or no line end, at each position of the line and its end.
    for (const char *eol : {"\n", "\r\n"})
        for (size_t width : {12, 24, 64, 76}) {
            std::string wrapped;
            for (size_t i = 0; i < text.size(); i += width) wrapped += text.substr(i, width) + eol;
            const size_t line = width + std::strlen(eol);
            for (size_t pos = 0; pos < line; pos++)
                for (char odd : {'=', '_', '%', '\0', '*', '@', 'A', '-', '\n'}) {
                    std::string broken = wrapped;
                    broken[4 * line + pos] = odd;
                    ASSERT_EQ(decode(broken), model_decode(broken))
                        << "byte " << static_cast<int>(odd) << " at " << pos << " of a line of " << line;
                }
        }
}

// The kernels themselves, into output buffers of exactly the room their
// contract states, so that a store past it is out of bounds.
TEST_P(Kernel, StaysWithinItsStatedRoom) {
    std::mt19937 rng(5);
    for (size_t n = 0; n <= 300; n++) {
        std::string bytes = random_bytes(rng, n);
        exact_buffer in(bytes, 0);
        std::unique_ptr<char[]> text(new char[n / 3 * 4]);
        size_t used = k.encode(reinterpret_cast<const uint8_t *>(in.data), n, text.get());
        ASSERT_EQ(used % 3, 0u);
        ASSERT_EQ(std::string(text.get(), used / 3 * 4), model_encode(bytes.substr(0, used)));

        std::string encoded = model_encode(bytes) + "\n" + model_encode(bytes);
        exact_buffer t(encoded, 0);
        std::unique_ptr<uint8_t[]> out(new uint8_t[decoded_bound(encoded.size()) + decode_slack]);
        uint8_t *o = out.get();
        decode_state st{0, 0};
        k.decode(reinterpret_cast<const uint8_t *>(t.data), encoded.size(), &o, &st);
    }
}

// Decodes text cut at the given positions, each piece in an exact-size copy
// and into an output buffer of exactly the room the chunk function states.
std::string decode_in_pieces(const kernel &k, const std::string &text, const std::vector<size_t> &cuts) {
    kavro_decoder d{};
    std::string out;
    size_t from = 0;
    auto piece = [&](size_t to) {
        exact_buffer in(text.substr(from, to - from), 0);
        std::unique_ptr<uint8_t[]> buf(new uint8_t[kavro_decode_room(to - from)]);
        size_t got = base64_decode_chunk_with(k, &d, reinterpret_cast<const uint8_t *>(in.data), to - from, buf.get());
        out.append(reinterpret_cast<const char *>(buf.get()), got);
        from = to;
    };
    for (size_t c : cuts) piece(c);
    piece(text.size());
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kavro_decode_room(0)]);
    size_t got = kavro_decode_finish(&d, buf.get());
    return out.append(reinterpret_cast<const char *>(buf.get()), got);
}

std::string encode_in_pieces(const kernel &k, const std::string &bytes, const std::vector<size_t> &cuts) {
    kavro_encoder e{};
    std::string out;
    size_t from = 0;
    auto piece = [&](size_t to) {
        exact_buffer in(bytes.substr(from, to - from), 0);
        std::unique_ptr<char[]> buf(new char[kavro_encode_room(to - from)]);
        size_t got = base64_encode_chunk_with(k, &e, reinterpret_cast<const uint8_t *>(in.data), to - from, buf.get());
        out.append(buf.get(), got);
        from = to;
    };
    for (size_t c : cuts) piece(c);
    piece(bytes.size());
    char last[4];
    return out.append(last, kavro_encode_finish(&e, last));
}

std::vector<size_t> random_cuts(std::mt19937 &rng, size_t n) {
    std::vector<size_t> cuts;
    size_t pieces = rng() % 6;
    for (size_t j = 0; j < pieces; j++) cuts.push_back(n == 0 ? 0 : rng() % (n + 1));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

TEST_P(Kernel, ChunksDecodeLikeTheWholeAtEverySplit) {
    using namespace std::string_literals;
    std::vector<std::string> texts = {
        "SGVs%3DbG8%25%2B%%41",
        "%",
        "%4",
        "% 41QUFB",
        "%  \t\n 4AQUFB",
        "%"s + std::string(300, ' ') + "41QUJD",
        "%"s + std::string(200, '\n') + "4" + std::string(100, ' ') + "1QUJD",
        "QUJD%4%41QU%4 %2",
        "%+1QUFB%-1QUFB%0xQUFB",
        "QUJD=QUJD",
        "QUJD_QUJD",
        "QU\0JDQUJD"s,
        "QUJD%00QUJD",
        "QUJD%zzQUJD",
        "begin-base64 644 x\nSGVsbG8=\n",
        "%%",
        "Q%  %41QUJDREVG",
        "%51%55%45%42",
        "% \x80QUJD",
        std::string("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx\r\n") +
            "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx%3d",
    };
    std::mt19937 rng(6);
    const std::string extras = " \t\r\n%%%%%3D5f41+-x=_\0\x80"s;
    for (size_t n = 0; n < 120; n++) texts.push_back(noisy_text(rng, n, extras, 150));
    for (const auto &text : texts) {
        std::string whole = model_decode(text);
        for (size_t cut = 0; cut <= text.size(); cut++)
            ASSERT_EQ(decode_in_pieces(k, text, {cut}), whole) << "cut at " << cut << " of \"" << text << '"';
        for (int round = 0; round < 20; round++) {
            auto cuts = random_cuts(rng, text.size());
            ASSERT_EQ(decode_in_pieces(k, text, cuts), whole) << '"' << text << '"';
        }
    }
    // Every character in a piece of its own.
    std::string text = noisy_text(rng, 2000, extras, 100);
    std::vector<size_t> every(text.size());
    for (size_t j = 0; j < every.size(); j++) every[j] = j;
    EXPECT_EQ(decode_in_pieces(k, text, every), model_decode(text));
}

TEST_P(Kernel, ChunksEncodeLikeTheWholeAtEverySplit) {
    std::mt19937 rng(7);
    for (size_t n = 0; n <= 100; n++) {
        std::string bytes = random_bytes(rng, n), whole = model_encode(bytes);
        for (size_t cut = 0; cut <= n; cut++) ASSERT_EQ(encode_in_pieces(k, bytes, {cut}), whole) << n << " " << cut;
        for (int round = 0; round < 20; round++) ASSERT_EQ(encode_in_pieces(k, bytes, random_cuts(rng, n)), whole);
    }
}

TEST(Codec, DispatchChoosesTheBestKernelTheCpuHas) {
    std::string expected = "scalar";
#if defined(__x86_64__)
    __builtin_cpu_init();
    bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                __builtin_cpu_supports("popcnt");
    if (__builtin_cpu_supports("ssse3")) expected = "ssse3";
    if (avx2) expected = "avx2";
    if (avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2"))
        expected = "avx512vbmi2";
#elif defined(__aarch64__)
    expected = "neon";  // Advanced SIMD is part of every AArch64 processor
#endif
    EXPECT_EQ(active_kernel().name, expected);
    std::printf("this CPU gets the %s kernel\n", active_kernel().name);
}

TEST(Codec, PublicFunctionsUseTheActiveKernel) {
    int64_t len = 6;
    char *text = kavro_encode("foobar", &len);
    EXPECT_EQ(take(text, len), "Zm9vYmFy");
    len = 8;
    uint8_t *bytes = kavro_decode("Zm9vYmFy", &len);
    EXPECT_EQ(take(bytes, len), "foobar");
}

}  // namespace
