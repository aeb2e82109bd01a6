// SPDX-License-Identifier: MIT
// The codec through every kernel this CPU supports, against RFC 4648 and
// against the independent models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "in_pieces.h"
#include "kavro/kavro.h"
#include "lib/codec_with.h"
#include "lib/kernel_table.h"
#include "model.h"
#include "tested_kernels.h"

namespace {

std::string take(void *buf, size_t len) {
    std::string s(static_cast<const char *>(buf), len);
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
        size_t len = 0;
        char *out = encode_with(k, in.data, bytes.size(), &len);
        return take(out, len);
    }
    std::string decode(const std::string &text, size_t offset = 0) {
        exact_buffer in(text, offset);
        size_t len = 0;
        uint8_t *out = decode_with(k, in.data, text.size(), &len);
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

// The length given is the input's, whatever it holds: a NUL is data to the
// encoder and an end mark to the decoder. A null input of length 0 is
// empty, and the length of the result may go unasked.
TEST_P(Kernel, WholeBuffersTakeTheLengthGiven) {
    using namespace std::string_literals;
    EXPECT_EQ(encode("foob\0ar"s), "Zm9vYgBhcg==");
    EXPECT_EQ(decode("Zm9v\0YmFy"s), "foo");
    for (const char *in : {static_cast<const char *>(nullptr), "Zm9v"}) {
        size_t text_len = 1, bytes_len = 1;
        char *text = encode_with(k, in, 0, &text_len);
        EXPECT_EQ(take(text, text_len), "");
        uint8_t *bytes = decode_with(k, in, 0, &bytes_len);
        EXPECT_EQ(take(bytes, bytes_len), "");
    }
    char *text = encode_with(k, "foobar", 6, nullptr);
    EXPECT_STREQ(text, "Zm9vYmFy");
    std::free(text);
    uint8_t *bytes = decode_with(k, "Zm9vYmFy", 8, nullptr);
    EXPECT_STREQ(reinterpret_cast<char *>(bytes), "foobar");
    std::free(bytes);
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
    size_t got = encode_chunk_with(k, &e, reinterpret_cast<const uint8_t *>(in.data), bytes.size(), out);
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
    // Long enough for several steps of every kernel's main loops, with each
    // of their tails after them.
    for (size_t n = 301; n <= 2100; n++) {
        std::string bytes = random_bytes(rng, n);
        std::string expected = model_encode(bytes);
        for (size_t offset : {0, 1, 2, 3, 15, 33, 63}) {
            ASSERT_EQ(encode(bytes, offset), expected) << "length " << n << " offset " << offset;
            ASSERT_EQ(decode(expected, offset), bytes) << "length " << n << " offset " << offset;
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

// Every fast path's edges: a group that fails the quick test at each
// position of a block and of its neighbours, as a byte put in (the phase
// moves) or put over one (it does not).
TEST_P(Kernel, DecodesOddBytesAtEveryPositionOfABlock) {
    using namespace std::string_literals;
    // Three blocks of the widest scalar step (32 characters) and a tail.
    const std::string base =
        "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3ODkrL0FCQ0RFRkdISUpL";
    const std::string odd[] = {"\n"s, "\r\n"s, " "s,  "\x7f"s, "\x80"s, "\xff"s, "%41"s, "%"s, "%00"s,
                               "="s,  "_"s,    "\0"s, "-"s,    "]"s,    "["s,    "@"s,   "!"s};
    for (const auto &o : odd) {
        for (size_t pos = 0; pos <= base.size(); pos++) {
            std::string put_in = base.substr(0, pos) + o + base.substr(pos);
            ASSERT_EQ(decode(put_in, pos % 64), model_decode(put_in)) << "put in at " << pos;
            std::string over = base;
            over.replace(std::min(pos, base.size() - 1), o.size(), o);
            ASSERT_EQ(decode(over), model_decode(over)) << "put over at " << pos;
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
    // Lines of any width, where groups of four cross the line ends, after a
    // few lines of 76 that start the wrapped path.
    for (const char *eol : {"\n", "\r\n", " \t\r\n"})
        for (size_t width : {65, 77, 126, 150, 201, 255}) {
            constexpr size_t lead = 76;
            std::string wrapped;
            for (size_t i = 0; i < text.size(); i += i < 4 * lead ? lead : width)
                wrapped += text.substr(i, i < 4 * lead ? lead : width) + eol;
            ASSERT_EQ(decode(wrapped), bytes) << "width " << width << " after 76, line end of " << std::strlen(eol);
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
        std::unique_ptr<uint8_t[]> out(new uint8_t[decoded_bound(encoded.size())]);
        uint8_t *o = out.get();
        decode_state st{0, 0};
        k.decode(reinterpret_cast<const uint8_t *>(t.data), encoded.size(), &o, &st);
    }
}

std::vector<size_t> random_cuts(std::mt19937 &rng, size_t n) {
    std::vector<size_t> cuts;
    size_t pieces = rng() % 6;
    for (size_t j = 0; j < pieces; j++) cuts.push_back(n == 0 ? 0 : rng() % (n + 1));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

// Texts of the shapes that each take their own path through the kernels:
// unbroken, wrapped in lines of many widths and line ends, with escapes
// and look-alikes, and with junk.
std::vector<std::string> decoder_shapes(std::mt19937 &rng) {
    using namespace std::string_literals;
    std::vector<std::string> texts;
    auto wrap = [](const std::string &text, size_t width, const std::string &eol) {
        std::string out;
        for (size_t i = 0; i < text.size(); i += width) out += text.substr(i, width) + eol;
        return out;
    };
    const std::string long_text = model_encode(random_bytes(rng, 3000));
    for (const char *eol : {"\n", "\r\n"}) {
        texts.push_back(wrap(long_text.substr(0, 152), 76, eol));  // two lines
        texts.push_back(wrap(long_text, 76, eol));
        texts.push_back(wrap(long_text.substr(0, 200), 4, eol));  // 50 lines of 4
        for (size_t width : {1, 2, 8, 12, 16, 20, 24, 28, 32, 36, 44, 48, 60, 64, 68, 72, 96, 100, 124, 128, 132})
            texts.push_back(wrap(long_text.substr(0, 40 * width), width, eol));
        // Lines, then only skipped bytes: nothing after the last line's
        // stores writes over what they put past its bytes.
        for (size_t width : {36, 68, 72, 76, 100})
            texts.push_back(wrap(long_text.substr(0, 20 * width), width, eol) + std::string(160, '\n'));
    }
    // Lines of mixed widths.
    std::string mixed;
    for (size_t i = 0; i < long_text.size();) {
        size_t width = 4 * (1 + rng() % 24);
        mixed += long_text.substr(i, width) + (rng() % 2 != 0 ? "\n" : "\r\n");
        i += width;
    }
    texts.push_back(mixed);
    // Escapes and look-alikes in place of digits, now and then or often.
    for (unsigned every : {7u, 50u, 300u}) {
        const std::string with[] = {"%2B", "%2b", "%41", "%2F", "-", "[", "]", "\x7f", "% 41", "%+1", "%   41"};
        std::string text = wrap(long_text, 76, "\n");
        std::string escaped;
        for (size_t i = 0; i < text.size(); i++) {
            if (rng() % every == 0 && text[i] != '\n')
                escaped += with[rng() % (sizeof with / sizeof with[0])];
            else
                escaped += text[i];
        }
        texts.push_back(escaped);
    }
    // Unbroken text of every length up to 300, and noise.
    for (size_t n = 0; n <= 300; n += 1 + rng() % 7) {
        texts.push_back(long_text.substr(0, n));
        texts.push_back(noisy_text(rng, n, " \t\r\n\x80\xff%%2B41"s, 60));
        texts.push_back(noisy_text(rng, n, "%%%% 2B3D41\n\r"s, 150));
    }
    // Unbroken text about whole 128-byte steps, which may store a step only
    // once the next is known good, alone and cut short by a byte of another
    // kind somewhere in a later step.
    for (size_t n : {124, 127, 128, 129, 132, 252, 255, 256, 257, 260, 380, 384, 388, 508, 512, 516, 1024, 1028}) {
        texts.push_back(long_text.substr(0, n));
        texts.push_back(long_text.substr(0, n) + "=");
    }
    for (size_t at : {128, 160, 255, 256, 257, 300, 383, 384, 500}) {
        std::string text = long_text.substr(0, 640);
        for (char c : {'\n', '*', '%'}) {
            text[at] = c;
            texts.push_back(text);
        }
    }
    texts.push_back(long_text + "=" + long_text);
    // Unbroken text cut short at every place of the unbroken loops' last
    // steps: by an end mark, an escape, a line end or a stray byte.
    const char *stops[] = {"=", "%41", "\n", "*"};
    for (size_t n = 120; n <= 264; n++)
        texts.push_back(long_text.substr(0, n) + stops[n % 4] + long_text.substr(0, 40));
    // Escapes whose tail, carried into the next piece, gives more than that
    // piece has yet been read.
    for (const char *escape : {"%   41", "%  \t 41", "% 41", "%  4 "})
        for (const char *before : {"", "Q", "QU", "QUJ"}) texts.push_back(before + (escape + long_text.substr(0, 200)));
    return texts;
}

// Cuts at the boundaries of blocks, lines and escapes, and some at random.
std::vector<std::vector<size_t>> awkward_cuts(std::mt19937 &rng, const std::string &text) {
    std::vector<std::vector<size_t>> all = {{}};
    for (size_t cut : {1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 77, 78, 127, 128, 129, 131, 132, 133})
        if (cut < text.size()) all.push_back({cut});
    for (size_t j = text.find('%'); j != std::string::npos && all.size() < 40; j = text.find('%', j + 1))
        for (size_t d : {1, 2, 3, 4, 5})
            if (j + d <= text.size()) all.push_back({j + d});
    for (int round = 0; round < 4; round++) all.push_back(random_cuts(rng, text.size()));
    return all;
}

// One stream cut at `cuts`, each piece decoded in place at the start of a
// buffer of its own, as long as the piece or its room, whichever is more;
// finish writes after the piece's bytes. Returns the bytes in order.
std::string decode_in_place(const kernel &k, const std::string &text, const std::vector<size_t> &cuts) {
    kavro_decoder d{};
    std::string out;
    size_t from = 0;
    auto piece = [&](size_t to, bool last) {
        const size_t n = to - from, room = kavro_decode_room(n) + (last ? KAVRO_DECODE_FINISH_ROOM : 0);
        std::unique_ptr<uint8_t[]> buf(new uint8_t[std::max(n, room)]);
        std::memcpy(buf.get(), text.data() + from, n);
        size_t got = decode_chunk_with(k, &d, buf.get(), n, buf.get());
        if (last) got += kavro_decode_finish(&d, buf.get() + got);
        out.append(reinterpret_cast<const char *>(buf.get()), got);
        from = to;
    };
    for (size_t c : cuts) piece(c, false);
    piece(text.size(), true);
    return out;
}

TEST_P(Kernel, DecodesInPlaceAsIntoABufferApart) {
    std::mt19937 rng(8);
    for (const std::string &text : decoder_shapes(rng)) {
        for (const auto &cuts : awkward_cuts(rng, text)) {
            const std::string apart = decode_in_pieces(kernel_scalar, text, cuts);
            ASSERT_EQ(decode_in_pieces(k, text, cuts), apart) << '"' << text << '"';
            ASSERT_EQ(decode_in_place(k, text, cuts), apart)
                << "in place, " << cuts.size() << " cuts, \"" << text << '"';
        }
    }
}

// No byte past the returned count changes, in an output buffer of exactly
// the stated room: the bytes after the result keep their canary.
TEST_P(Kernel, WritesNothingPastItsResult) {
    constexpr uint8_t canary = 0xA5;
    std::mt19937 rng(9);
    for (const std::string &text : decoder_shapes(rng)) {
        for (const auto &cuts : awkward_cuts(rng, text)) {
            kavro_decoder d{};
            size_t from = 0;
            for (size_t j = 0; j <= cuts.size(); j++) {
                const size_t to = j < cuts.size() ? cuts[j] : text.size(), n = to - from;
                exact_buffer in(text.substr(from, n), 0);
                const size_t room = KAVRO_DECODE_ROOM(n);
                std::unique_ptr<uint8_t[]> buf(new uint8_t[room]);
                std::memset(buf.get(), canary, room);
                size_t got = decode_chunk_with(k, &d, reinterpret_cast<const uint8_t *>(in.data), n, buf.get());
                ASSERT_LE(got, room);
                for (size_t b = got; b < room; b++)
                    ASSERT_EQ(buf[b], canary) << "byte " << b - got << " past " << got << ", \"" << text << '"';
                from = to;
            }
            uint8_t last[KAVRO_DECODE_ROOM(0)];
            std::memset(last, canary, sizeof last);
            size_t got = kavro_decode_finish(&d, last);
            for (size_t b = got; b < sizeof last; b++) ASSERT_EQ(last[b], canary);
        }
        // The kernel alone, into the bound of its text.
        exact_buffer in(text, 0);
        const size_t bound = decoded_bound(text.size());
        std::unique_ptr<uint8_t[]> buf(new uint8_t[bound + 1]);
        std::memset(buf.get(), canary, bound + 1);
        uint8_t *o = buf.get();
        decode_state st{0, 0};
        k.decode(reinterpret_cast<const uint8_t *>(in.data), text.size(), &o, &st);
        for (uint8_t *b = o; b < buf.get() + bound + 1; b++) ASSERT_EQ(*b, canary) << '"' << text << '"';
    }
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

// An allocator for the whole-buffer functions that puts a canary after the
// size asked, and the check that it is still there.
constexpr uint8_t canary_byte = 0xA5;
constexpr size_t canary_size = 64;
std::vector<std::pair<uint8_t *, size_t>> canaried;
void *allocate_canaried(void *p, size_t size) {
    if (p != nullptr) return std::realloc(p, size);
    auto *buf = static_cast<uint8_t *>(std::malloc(size + canary_size));
    std::memset(buf, canary_byte, size + canary_size);
    canaried.emplace_back(buf, size);
    return buf;
}
bool canary_kept(const uint8_t *buf, size_t from, size_t to) {
    return std::all_of(buf + from, buf + to, [](uint8_t b) { return b == canary_byte; });
}

// The short paths for a fresh stream's piece (short strings, up to three
// vector blocks): every length through and past their limits, at every
// phase, with end marks, escapes, skipped bytes and look-alikes at the
// edges of blocks and groups, apart and in place, into exact rooms whose
// bytes past the result keep their canary, and whole.
TEST_P(Kernel, ShortPiecesKeepEveryByteAndRoom) {
    using namespace std::string_literals;
    std::mt19937 rng(10);
    const std::string text = model_encode(random_bytes(rng, 300));
    const std::string odd[] = {"="s,    "=="s,   "_"s,    "\0"s, "%00"s, "%3D"s, "%"s, " "s, "\r\n"s,
                               "\x80"s, "\xff"s, "\x7f"s, "-"s,  "["s,   "]"s,   "@"s, "%4"s};
    for (size_t n = 0; n <= 300; n++) {
        const std::string bytes = random_bytes(rng, n);
        const std::string encoded = model_encode(bytes);
        // Encoding: a chunk into its room and the finishing room, then the
        // canary; and the whole buffer.
        std::vector<uint8_t> room(kavro_encode_room(n) + KAVRO_ENCODE_FINISH_ROOM + canary_size, canary_byte);
        exact_buffer in(bytes, 0);
        kavro_encoder e{};
        auto *out = reinterpret_cast<char *>(room.data());
        size_t got = encode_chunk_with(k, &e, reinterpret_cast<const uint8_t *>(in.data), n, out);
        ASSERT_TRUE(canary_kept(room.data(), got, room.size())) << "encoding " << n;
        got += kavro_encode_finish(&e, out + got);
        ASSERT_EQ(std::string(out, got), encoded);
        ASSERT_TRUE(canary_kept(room.data(), got, room.size())) << "finishing " << n;
        canaried.clear();
        size_t len = 0;
        auto *whole = reinterpret_cast<uint8_t *>(encode_with(k, in.data, n, &len, allocate_canaried));
        ASSERT_EQ(canaried.size(), 1u);
        ASSERT_TRUE(canary_kept(whole, canaried[0].second, canaried[0].second + canary_size)) << n;
        ASSERT_EQ(take(whole, len), encoded);

        // Decoding: the text cut to n characters (every phase), with an odd
        // byte over it or after it at the edges.
        const std::string plain = text.substr(0, n);
        std::vector<std::string> texts = {plain};
        for (size_t at : {size_t{0}, n / 2, n - std::min<size_t>(n, 1), n, size_t{3}, size_t{4}, size_t{63}, size_t{64},
                          size_t{127}, size_t{128}, size_t{191}, size_t{192}})
            if (at <= n)
                for (const auto &o : odd) texts.push_back(plain.substr(0, at) + o + plain.substr(at));
        for (const std::string &t : texts) {
            const std::string expected = model_decode(t);
            for (const std::vector<size_t> &cuts :
                 std::vector<std::vector<size_t>>{{}, {1}, {2}, {3}, {4}, {std::min<size_t>(t.size(), 5)}}) {
                if (!cuts.empty() && cuts[0] > t.size()) continue;
                ASSERT_EQ(decode_in_pieces(k, t, cuts), expected) << '"' << t << '"';
                ASSERT_EQ(decode_in_pieces(k, t, cuts, decode_where::in_place), expected) << "in place: \"" << t << '"';
            }
            const exact_buffer tin(t, 0);
            std::vector<uint8_t> bout(kavro_decode_room(t.size()) + canary_size, canary_byte);
            kavro_decoder d{};
            size_t made = decode_chunk_with(k, &d, reinterpret_cast<const uint8_t *>(tin.data), t.size(), bout.data());
            ASSERT_TRUE(canary_kept(bout.data(), made, bout.size())) << '"' << t << '"';
            made += kavro_decode_finish(&d, bout.data() + made);
            ASSERT_EQ(std::string(bout.begin(), bout.begin() + static_cast<std::ptrdiff_t>(made)), expected);
            ASSERT_TRUE(canary_kept(bout.data(), made, bout.size())) << '"' << t << '"';
            canaried.clear();
            uint8_t *wd = decode_with(k, tin.data, t.size(), &len, allocate_canaried);
            ASSERT_EQ(canaried.size(), 1u);
            if (t.size() <= 256) {  // the bound is kept, not shrunk
                ASSERT_TRUE(canary_kept(wd, canaried[0].second, canaried[0].second + canary_size)) << '"' << t << '"';
            }
            ASSERT_EQ(take(wd, len), expected);
        }
    }
}

TEST_P(Kernel, ChunksEncodeLikeTheWholeAtEverySplit) {
    std::mt19937 rng(7);
    for (size_t n = 0; n <= 100; n++) {
        std::string bytes = random_bytes(rng, n), whole = model_encode(bytes);
        for (size_t cut = 0; cut <= n; cut++) ASSERT_EQ(encode_in_pieces(k, bytes, {cut}), whole) << n << " " << cut;
        for (int round = 0; round < 20; round++) ASSERT_EQ(encode_in_pieces(k, bytes, random_cuts(rng, n)), whole);
    }
}

// The dump at `offset` in an input and an output of exactly their sizes.
std::string dump_at(const kernel &k, const std::string &bytes, size_t offset) {
    exact_buffer in(bytes, offset);
    std::unique_ptr<char[]> buf(new char[offset + kavro_dump_room(bytes.size()) + KAVRO_DUMP_FINISH_ROOM]);
    char *out = buf.get() + offset;
    kavro_dump d{};
    size_t got = dump_format_with(k, &d, reinterpret_cast<const uint8_t *>(in.data), bytes.size(), out);
    got += kavro_dump_finish(&d, out + got);
    return std::string(out, got);
}

// The kernel's line formatter, through the dump and alone into exactly its
// lines, against the model and the baseline formatter.
TEST_P(Kernel, DumpsEveryLengthAtEveryOffsetLikeTheModel) {
    std::mt19937 rng(8);
    for (size_t n = 0; n <= 300; n++) {
        std::string bytes = random_bytes(rng, n);
        std::string expected = model_dump(bytes);
        for (size_t offset = 0; offset < 64; offset++)
            ASSERT_EQ(dump_at(k, bytes, offset), expected) << "length " << n << " offset " << offset;
        const size_t lines = n / dump_line_bytes, length = lines * dump_line_length;
        exact_buffer in(bytes.substr(0, lines * dump_line_bytes), 0);
        std::unique_ptr<char[]> mine(new char[length]), baseline(new char[length]);
        k.format_lines(reinterpret_cast<const uint8_t *>(in.data), lines, mine.get());
        format_lines_baseline(reinterpret_cast<const uint8_t *>(in.data), lines, baseline.get());
        ASSERT_EQ(std::string(mine.get(), length), std::string(baseline.get(), length)) << lines << " lines";
    }
}

TEST_P(Kernel, ChunksDumpLikeTheWholeAtEverySplit) {
    std::mt19937 rng(9);
    for (size_t n = 0; n <= 100; n++) {
        std::string bytes = random_bytes(rng, n), whole = model_dump(bytes);
        for (size_t cut = 0; cut <= n; cut++) ASSERT_EQ(dump_in_pieces(k, bytes, {cut}), whole) << n << " " << cut;
        for (int round = 0; round < 20; round++) ASSERT_EQ(dump_in_pieces(k, bytes, random_cuts(rng, n)), whole);
    }
    // Every byte in a piece of its own.
    std::string bytes = random_bytes(rng, 300);
    std::vector<size_t> every(bytes.size());
    for (size_t j = 0; j < every.size(); j++) every[j] = j;
    EXPECT_EQ(dump_in_pieces(k, bytes, every), model_dump(bytes));
}

// Each kernel answers for its own instructions: the choice is the first of
// the table, best first, whose answer is yes, and those passed over say so.
TEST(Codec, DispatchChoosesTheBestKernelTheCpuHas) {
    if (const char *forced = std::getenv("KAVRO_KERNEL"); forced != nullptr && *forced != '\0')
        GTEST_SKIP() << "KAVRO_KERNEL forces the choice";
    const kernel &chosen = active_kernel();
    EXPECT_TRUE(chosen.supported());
    size_t i = 0;
    for (; i < kernel_count && kernels[i] != &chosen; i++) {
        EXPECT_FALSE(kernels[i]->supported()) << kernels[i]->name << " is better and supported";
        std::printf("%s is passed over: this CPU lacks some of its instructions\n", kernels[i]->name);
    }
    EXPECT_LT(i, kernel_count) << chosen.name << " is not in the table";
#if defined(__aarch64__)
    EXPECT_STREQ(chosen.name, "neon");  // Advanced SIMD is part of every AArch64 processor
#endif
    std::printf("this CPU gets the %s kernel\n", chosen.name);
}

TEST(Codec, PublicFunctionsUseTheActiveKernel) {
    size_t len = 0;
    char *text = kavro_encode("foobar", 6, &len);
    EXPECT_EQ(take(text, len), "Zm9vYmFy");
    uint8_t *bytes = kavro_decode("Zm9vYmFy", 8, &len);
    EXPECT_EQ(take(bytes, len), "foobar");
}

// The build's list of kernels, which the tests run once per kernel from,
// is the table's.
TEST(Codec, BuildListsTheKernelsOfTheTable) {
    std::string table;
    for (size_t i = 0; i < kernel_count; i++) table += std::string(i > 0 ? " " : "") + kernels[i]->name;
    EXPECT_EQ(table, KAVRO_KERNEL_NAMES);
}

std::string read_file(const char *path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The words of text made of the characters in `letters`.
std::set<std::string> words_of(const std::string &text, const char *letters) {
    std::set<std::string> words;
    for (size_t i = 0; i < text.size();) {
        size_t end = text.find_first_not_of(letters, i);
        if (end == std::string::npos) end = text.size();
        if (end > i) words.insert(text.substr(i, end - i));
        i = end + 1;
    }
    return words;
}

// kavro_kernel's names, as the manual lists them from the build's list of
// kernels: every kernel of this build must be among them, each with its
// words.
#ifdef KAVRO_MANUAL3
TEST(Codec, ManualNamesEveryKernel) {
    std::string text = read_file(KAVRO_MANUAL3);
    size_t from = text.find(".B kavro_kernel\nnames"), to = text.find(".PP", from);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string list = text.substr(from, to - from);
    for (size_t i = 0; i < kernel_count; i++) {
        size_t at = list.find(std::string(".TP\n.B ") + kernels[i]->name + "\n");
        ASSERT_NE(at, std::string::npos) << kernels[i]->name;
        EXPECT_NE(list[list.find('\n', at + 4) + 1], '.') << kernels[i]->name << " has no words";
    }
}
#endif

// Every name that the header gives callers (outside its comments) is
// documented in kavro.3 and has a link page to it, so that `man NAME` opens
// it. Names ending in "_" are the header's own helpers.
TEST(Codec, ManualDocumentsEveryPublicName) {
    std::string header = read_file(KAVRO_SOURCE_DIR "/include/kavro/kavro.h");
    for (size_t open = header.find("/*"); open != std::string::npos; open = header.find("/*", open))
        header.erase(open, header.find("*/", open) + 2 - open);
    const char *name_letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    std::set<std::string> manual = words_of(read_file(KAVRO_SOURCE_DIR "/doc/kavro.3.in"), name_letters);
    const std::set<std::string> not_for_callers = {"KAVRO_KAVRO_H", "KAVRO_API", "KAVRO_BUILDING"};
    size_t names = 0;
    for (const std::string &name : words_of(header, name_letters)) {
        if (name.rfind("kavro_", 0) != 0 && name.rfind("KAVRO_", 0) != 0) continue;
        if (name.back() == '_' || not_for_callers.count(name) != 0) continue;
        names++;
        EXPECT_EQ(manual.count(name), 1U) << name << " is not in kavro.3";
#ifdef KAVRO_MAN3_DIR
        std::string page = std::string(KAVRO_MAN3_DIR "/") + name + ".3";
        EXPECT_TRUE(std::ifstream(page).is_open() || std::ifstream(page + ".gz").is_open()) << "no " << page;
#endif
    }
    EXPECT_GT(names, 20U);
}

// The room each function states, worked out apart: `groups` groups of
// `per_group` bytes and `extra` more, or SIZE_MAX where that overflows.
size_t checked_room(size_t groups, size_t per_group, size_t extra) {
    size_t room = 0;
    if (__builtin_mul_overflow(groups, per_group, &room) || __builtin_add_overflow(room, extra, &room)) return SIZE_MAX;
    return room;
}

TEST(Codec, RoomsAreExactOrSizeMax) {
    const size_t ns[] = {0,
                         1,
                         2,
                         3,
                         4,
                         5,
                         15,
                         16,
                         17,
                         65536,
                         KAVRO_DUMP_ROOM_MAX - 1,
                         KAVRO_DUMP_ROOM_MAX,
                         KAVRO_DUMP_ROOM_MAX + 1,
                         SIZE_MAX / 2,
                         KAVRO_ENCODE_ROOM_MAX - 1,
                         KAVRO_ENCODE_ROOM_MAX,
                         KAVRO_ENCODE_ROOM_MAX + 1,
                         SIZE_MAX - 3,
                         SIZE_MAX - 1,
                         SIZE_MAX};
    for (size_t n : ns) {
        size_t encode = checked_room(n / 3 + (n % 3 != 0), 4, 0);
        size_t decode = checked_room(n / 4, 3, 9);
        size_t dump = checked_room(n / 16 + (n % 16 != 0), KAVRO_DUMP_LINE, 0);
        EXPECT_EQ(kavro_encode_room(n), encode) << n;
        EXPECT_EQ(KAVRO_ENCODE_ROOM(n), encode) << n;
        EXPECT_EQ(encode == SIZE_MAX, n > KAVRO_ENCODE_ROOM_MAX) << n;
        EXPECT_EQ(kavro_decode_room(n), decode) << n;
        EXPECT_EQ(KAVRO_DECODE_ROOM(n), decode) << n;
        EXPECT_NE(decode, SIZE_MAX) << n;
        EXPECT_EQ(kavro_dump_room(n), dump) << n;
        EXPECT_EQ(KAVRO_DUMP_ROOM(n), dump) << n;
        EXPECT_EQ(dump == SIZE_MAX, n > KAVRO_DUMP_ROOM_MAX) << n;
    }
    // Constant expressions, with arguments that may be wider than size_t:
    // on a 32-bit target 1,100,000,000 bytes take more room than size_t
    // holds.
    static_assert(uint64_t{KAVRO_DUMP_ROOM(1100000000)} == (SIZE_MAX > UINT32_MAX ? 4606250000u : SIZE_MAX));
    static_assert(KAVRO_ENCODE_ROOM(UINT64_MAX) == SIZE_MAX && KAVRO_DUMP_ROOM(UINT64_MAX) == SIZE_MAX);
    static_assert(KAVRO_DECODE_ROOM(UINT64_MAX) == (UINT64_MAX > SIZE_MAX ? SIZE_MAX : SIZE_MAX / 4 * 3 + 9));
    static_assert(KAVRO_ENCODE_ROOM(3) == 4 && KAVRO_DECODE_ROOM(4) == 3 + 9 && KAVRO_DECODE_SLACK == 0 &&
                  KAVRO_DUMP_ROOM(17) == size_t{2} * KAVRO_DUMP_LINE);
}

// A stand-in for realloc that fails its call number `resize_fails`
// (counting from 1; 0 fails none), and notes the size last asked for.
int resize_calls = 0, resize_fails = 0;
size_t resize_asked = 0;
void *resize_or_fail(void *p, size_t size) {
    resize_asked = size;
    return ++resize_calls == resize_fails ? nullptr : std::realloc(p, size);
}

// Each failure returns null with its errno, leaves the length as it was
// and keeps no memory (the leak checker sees to that); an input too long
// for its text fails before anything is allocated or read, and the
// longest one asks for its whole text and NUL, unwrapped.
TEST(Codec, WholeBufferFailuresKeepTheirPromises) {
    struct Case {
        const char *what;
        bool encode;
        size_t n;
        int fails;
        int error;
        size_t asked;  // 0: not checked
    } cases[] = {
        {"encode, no memory", true, 6, 1, ENOMEM, 9},
        {"decode, no memory", false, 8, 1, ENOMEM, 0},
        {"encode, the -1 of a failed read", true, static_cast<size_t>(-1), 0, EOVERFLOW, 0},
        {"encode, just past the longest input", true, KAVRO_ENCODE_ROOM_MAX + 1, 0, EOVERFLOW, 0},
        {"encode, the longest input", true, KAVRO_ENCODE_ROOM_MAX, 1, ENOMEM, SIZE_MAX - 2},
    };
    const char input[] = "Zm9vYmFy";
    for (const auto &c : cases) {
        resize_calls = 0, resize_fails = c.fails, resize_asked = 0;
        errno = 0;
        size_t len = 12345;
        void *out = c.encode ? static_cast<void *>(encode_with(active_kernel(), input, c.n, &len, resize_or_fail))
                             : decode_with(active_kernel(), input, c.n, &len, resize_or_fail);
        EXPECT_EQ(out, nullptr) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
        EXPECT_EQ(len, 12345u) << c.what;
        EXPECT_EQ(resize_calls, c.fails) << c.what;
        EXPECT_TRUE(c.asked == 0 || resize_asked == c.asked) << c.what << ": asked for " << resize_asked;
    }
    // The public function, with the C library's allocator.
    size_t len = 12345;
    errno = 0;
    EXPECT_EQ(kavro_encode(input, SIZE_MAX, &len), nullptr);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(len, 12345u);
}

TEST(Codec, DecodeKeepsItsResultWhenShrinkingFails) {
    std::string text = "SGVs bG8s\r\n IHdv cmxk IQ==" + std::string(1000, ' ');
    resize_calls = 0, resize_fails = 2;
    size_t len = 0;
    uint8_t *out = decode_with(active_kernel(), text.data(), text.size(), &len, resize_or_fail);
    EXPECT_EQ(resize_calls, 2);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(take(out, len), "Hello, world!");
}

template <typename State>
bool zeroed(const State &s) {
    const State zero{};
    return std::memcmp(&s, &zero, sizeof s) == 0;
}

// Each finish call leaves its state zeroed, as new, whatever the stream
// left in it, so a second stream on it comes out as on a new state.
TEST(Codec, FinishLeavesEveryStateAsNew) {
    using namespace std::string_literals;
    // Streams that end after an end mark, in the middle of a group, in an
    // open escape, or after a run of white space in one.
    for (const std::string &first :
         {"QUJD=more"s, "QUJD_"s, "QU\0JD"s, "QUJD%00"s, "QUJDR"s, "QUJDRQ"s, "QUJD%4"s, "Q%"s, "QUJD% \n\t  "s, ""s}) {
        kavro_decoder d{};
        uint8_t out[KAVRO_DECODE_ROOM(16)];
        size_t got = kavro_decode_chunk(&d, first.data(), first.size(), out);
        got += kavro_decode_finish(&d, out + got);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), got), model_decode(first));
        EXPECT_TRUE(zeroed(d)) << '"' << first << '"';
        got = kavro_decode_chunk(&d, "SGVs%62G8=", 10, out);
        got += kavro_decode_finish(&d, out + got);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), got), "Hello") << "after \"" << first << '"';
    }
    for (const std::string first : {"", "a", "ab", "abc", "abcd"}) {
        kavro_encoder e{};
        char out[KAVRO_ENCODE_ROOM(6) + KAVRO_ENCODE_FINISH_ROOM];
        kavro_encode_chunk(&e, first.data(), first.size(), out);
        kavro_encode_finish(&e, out);
        EXPECT_TRUE(zeroed(e)) << '"' << first << '"';
        size_t got = kavro_encode_chunk(&e, "foo", 3, out);
        got += kavro_encode_chunk(&e, "bar", 3, out + got);
        got += kavro_encode_finish(&e, out + got);
        EXPECT_EQ(std::string(out, got), "Zm9vYmFy") << "after \"" << first << '"';
    }
    for (size_t first : {0u, 5u, 16u, 21u}) {
        kavro_dump s{};
        std::string bytes(first, 'x');
        char out[KAVRO_DUMP_ROOM(32) + KAVRO_DUMP_FINISH_ROOM];
        kavro_dump_format(&s, bytes.data(), first, out);
        kavro_dump_finish(&s, out);
        EXPECT_TRUE(zeroed(s)) << first;
        size_t got = kavro_dump_format(&s, "Hello", 5, out);
        got += kavro_dump_finish(&s, out + got);
        EXPECT_EQ(std::string(out, got), model_dump("Hello")) << "after " << first << " bytes";
    }
}

// Why decoding in place asks that each piece's room lie within its own
// piece, not merely within the buffer: the middle piece below is one byte,
// which ends the escape that the piece before left open, and gives three
// bytes. Its room lies within the buffer but reaches into the third piece,
// whose first bytes it overwrites before they are read. Decoded apart, the
// same pieces give the whole buffer's bytes.
TEST(Codec, InPlaceRoomMustLieWithinItsOwnPiece) {
    const std::string text = "Q%   41QUJDQUJDQUJD";
    const size_t cuts[] = {0, 6, 7, text.size()};
    ASSERT_LE(cuts[1] + KAVRO_DECODE_ROOM(1), text.size());
    auto decode = [&](bool middle_in_place) {
        std::string buf = text, out;
        auto *b = reinterpret_cast<uint8_t *>(buf.data());
        kavro_decoder d{};
        for (size_t i = 0; i + 1 < std::size(cuts); i++) {
            const size_t from = cuts[i], n = cuts[i + 1] - from;
            std::vector<uint8_t> apart(kavro_decode_room(n));
            uint8_t *to = i == 1 && middle_in_place ? b + from : apart.data();
            const size_t got = kavro_decode_chunk(&d, b + from, n, to);
            if (i == 1) {
                EXPECT_EQ(got, 3u) << "the middle piece's bytes";
            }
            out.append(reinterpret_cast<const char *>(to), got);
        }
        uint8_t last[KAVRO_DECODE_FINISH_ROOM];
        return out.append(reinterpret_cast<const char *>(last), kavro_decode_finish(&d, last));
    };
    const std::string whole = model_decode(text);
    EXPECT_EQ(decode(false), whole);
    EXPECT_NE(decode(true), whole);
}

// In place, a chunk and the finish after it share the chunk's room: in a
// buffer of exactly kavro_decode_room(n), finish writes after the chunk's
// bytes and no byte past the text or the result changes, at n % 4 == 3, where a group of
// three digits leaves the least room, and with finish writing its most.
TEST(Codec, FinishFitsInPlaceAfterTheChunk) {
    constexpr uint8_t canary = 0xA5;
    const struct {
        std::string text;
        size_t finish;  // the bytes that finish writes
    } cases[] = {
        {"QUJDQUJ", 0},    {"QUJ%  4", 1}, {"QUJDQUJDQUJ%  4", 1}, {"QUJDQUJD%41", 0}, {"Q%   41QUJDQUJDQUJD", 0},
        {"QUJDQUJDQU%", 0}};
    for (const auto &c : cases) {
        const size_t n = c.text.size(), room = kavro_decode_room(n);
        ASSERT_EQ(n % 4, 3u) << '"' << c.text << '"';
        std::vector<uint8_t> buf(room + 16, canary);
        std::memcpy(buf.data(), c.text.data(), n);
        kavro_decoder d{};
        size_t got = kavro_decode_chunk(&d, buf.data(), n, buf.data());
        const size_t fin = kavro_decode_finish(&d, buf.data() + got);
        EXPECT_EQ(fin, c.finish) << '"' << c.text << '"';
        EXPECT_LE(fin, size_t{KAVRO_DECODE_FINISH_ROOM});
        got += fin;
        EXPECT_LE(got, room);
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got)), model_decode(c.text));
        EXPECT_TRUE(std::all_of(buf.begin() + static_cast<std::ptrdiff_t>(std::max(got, n)), buf.end(),
                                [](uint8_t b) { return b == canary; }))
            << '"' << c.text << '"';
    }
}

// An input of length 0 may be null, in every function, and changes no state.
TEST(Codec, NullInputOfLengthZero) {
    char text[KAVRO_ENCODE_ROOM(2) + KAVRO_ENCODE_FINISH_ROOM];
    kavro_encoder e{};
    size_t got = kavro_encode_chunk(&e, "a", 1, text);
    got += kavro_encode_chunk(&e, nullptr, 0, text + got);
    got += kavro_encode_finish(&e, text + got);
    EXPECT_EQ(std::string(text, got), "YQ==");
    uint8_t bytes[KAVRO_DECODE_ROOM(2)];
    kavro_decoder d{};
    got = kavro_decode_chunk(&d, "QU", 2, bytes);
    got += kavro_decode_chunk(&d, nullptr, 0, bytes + got);
    got += kavro_decode_finish(&d, bytes + got);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), got), "A");
    char lines[KAVRO_DUMP_ROOM(1) + KAVRO_DUMP_FINISH_ROOM];
    kavro_dump s{};
    got = kavro_dump_format(&s, "a", 1, lines);
    got += kavro_dump_format(&s, nullptr, 0, lines + got);
    got += kavro_dump_finish(&s, lines + got);
    EXPECT_EQ(std::string(lines, got), model_dump("a"));
    size_t text_len = 1, bytes_len = 1;
    char *empty_text = kavro_encode(nullptr, 0, &text_len);
    EXPECT_EQ(take(empty_text, text_len), "");
    uint8_t *empty_bytes = kavro_decode(nullptr, 0, &bytes_len);
    EXPECT_EQ(take(empty_bytes, bytes_len), "");
}

}  // namespace
