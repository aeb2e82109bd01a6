// SPDX-License-Identifier: MIT
// The process tests of usage and messages.
//
// The process tests of usage and messages: the banner, the usage, a bad
// mode, and the exact lines and bytes of conversions from file to file,
// with the "begin-" rule, the hex dump and hostile text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common.h"
#include "model.h"
#include "process.h"

namespace {

// Standard error of a run with a bad mode is the banner followed by exactly this text, whose own
// leading line feed leaves a second blank line between the two.
const std::string bad_mode = "\nError: you must specify 'e' for encoding a file or 'd' for decoding it\n\n";

// The name is whatever the program was started under, so the tests can tell argv[0] from a fixed
// name. This text belongs on standard output, while the banner before it goes to standard error.
std::string usage(const std::string &name) {
    return "\nUsage " + name +
           " <d/e> <input_file> [output_file]\n\nd = base64 decoding    e = base64 encoding\n"
           "use - for stdin and stdout\nautomatic hex dump if no output_file specified\n\n";
}

// A mode with no input file counts as too few arguments, so {"kv", "e"} gets the usage and status
// 0 rather than an error.
TEST(Usage, FewerThanTwoArgumentsPrintsUsage) {
    SKIP_UNDER_VALGRIND("valgrind replaces argv[0]");
    SKIP_UNDER_EMULATOR("the emulator's wrapper replaces argv[0]");
    for (const std::vector<std::string> &args : {std::vector<std::string>{"kv"}, {"kv", "e"}}) {
        auto r = run_kavro(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage("kv"));
        EXPECT_EQ(r.err, banner);
    }
}

// With an empty vector there is no argv[0] to print, so the usage must fall back to the name
// "kavro" instead of reading a missing string.
TEST(Usage, NoArgumentVectorStillPrintsUsage) {
    SKIP_UNDER_VALGRIND("valgrind replaces argv[0]");
    SKIP_UNDER_EMULATOR("the emulator's wrapper replaces argv[0]");
    run_options opt;
    opt.empty_argv = true;
    auto r = run_kavro({}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage("kavro"));
    EXPECT_EQ(r.err, banner);
}

// "de" and "ee" begin with a valid letter, so looking at the first character alone would let them
// through, and "" has no first character at all. The input file is never created: a run that
// opened it before checking the mode would end with status 2 for a missing file instead of 1.
TEST(Usage, BadModeFailsWithStatusOneBeforeReading) {
    for (const char *mode : {"x", "de", "", "ee"}) {
        auto r = run_kavro({"kv", mode, path("never-opened")});
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, banner + bad_mode);
    }
}

// A kernel forced by a name that this CPU cannot run ends the run before
// anything is read or written, rather than running another in silence.
TEST(Usage, AKernelThatCannotRunIsRefused) {
    SKIP_ON_WINDOWS("the variable is set through a POSIX shell");
    std::string in = file_with("forced.txt", "Hello"), out = path("forced.b64");
    for (const char *name : {"nosuch", "AVX2", " scalar"}) {
        // The single quotes carry the value through the shell unchanged. That matters for "
        // scalar", which must be refused for its leading space although "scalar" runs below, and
        // for the empty value, which must stay set but empty.
        auto r = run_shell(joined({"KAVRO_KERNEL='", name, "' \"$KAVRO\" e ", in, " ", out}));
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, banner + "\nError: KAVRO_KERNEL names no kernel this CPU runs: " + name + "\n");
        // This holds only while no run has succeeded, because the loop below creates the same
        // output file; the refusals have to be tested first.
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
    // Empty, it forces nothing; a kernel that runs everywhere runs.
    for (const char *name : {"", "scalar"}) {
        auto r = run_shell(joined({"KAVRO_KERNEL='", name, "' \"$KAVRO\" e ", in, " ", out}));
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(read_file(out), "SGVsbG8=");
    }
}

TEST(Run, EncodesFileToFileInEitherCase) {
    std::string in = file_with("hello.txt", "Hello");
    for (const char *mode : {"e", "E"}) {
        // Names that differ by more than case, which Windows ignores.
        std::string out = path(std::string("hello.b64.") + (*mode == 'e' ? "lower" : "upper"));
        // The fifth argument checks that words after the output file are accepted and change
        // nothing.
        auto r = run_kavro({"kv", mode, in, out, "ignored"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, progress(in, 5, 8, out));
        EXPECT_EQ(read_file(out), "SGVsbG8=");
    }
}

// The input is 10 bytes: eight base64 characters, a space and a line feed. The size line counts
// all of them, though the last two add nothing to the five decoded bytes.
TEST(Run, DecodesFileToFileInEitherCase) {
    std::string in = file_with("hello.b64", "SGVs bG8=\n");
    for (const char *mode : {"d", "D"}) {
        std::string out = path(std::string("hello.out.") + (*mode == 'd' ? "lower" : "upper"));
        auto r = run_kavro({"kv", mode, in, out});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, progress(in, 10, 5, out));
        EXPECT_EQ(read_file(out), "Hello");
    }
}

// Names in no one code page (Cyrillic, Japanese): taken as the system gives
// them, in the progress lines as UTF-8, and replaced whole in place.
TEST(Run, NamesInNoCodePageAreTakenWhole) {
    std::string in = file_with("\xd0\xb8\xd0\xbc\xd1\x8f-\xe5\x90\x8d\xe5\x89\x8d.txt", "Hello");
    std::string out = path("\xd0\xb2\xd1\x8b\xd1\x85\xd0\xbe\xd0\xb4-\xe5\x87\xba\xe5\x8a\x9b.b64");
    auto r = run_kavro({"kv", "e", in, out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, progress(in, 5, 8, out));
    EXPECT_EQ(read_file(out), "SGVsbG8=");
    // The output of the first run is now both input and output, so its 8 bytes of base64 are
    // replaced by the 5 bytes they decode to.
    r = run_kavro({"kv", "d", out, out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, progress(out, 8, 5, out));
    EXPECT_EQ(read_file(out), "Hello");
}

// (n + 2) / 3 rounds up to whole groups of three bytes, and each gives four characters: 0 bytes
// give 0, 1 and 3 give 4, 4 give 8, and 1000 give 334 groups or 1336.
TEST(Run, EncodedSizeIsFourPerStartedGroup) {
    for (size_t n : {0, 1, 2, 3, 4, 1000}) {
        std::string name = std::to_string(n);
        std::string in = file_with(name.append(".in"), std::string(n, 'x'));
        auto r = run_kavro({"kv", "e", in, "-"});
        EXPECT_EQ(r.err, progress(in, static_cast<long>(n), static_cast<long>((n + 2) / 3 * 4), "stdout"));
        EXPECT_EQ(r.out.size(), (n + 2) / 3 * 4);
    }
}

// A dropped header is left out of the reported size: the first case counts only "SGVsbG8=" and its
// line feed, 9 bytes. Bytes after a NUL do count, hence 12 in the fourth. Where the header is
// data, '-' has the value 62, so the pair "n-" yields the byte 9f, while the lone "n" ending
// "begin" yields nothing. In the last case the word is not at the very start, so it is no header
// and all eleven base64 characters are decoded.
TEST(Header, BeginLineIsDroppedBeforeDecoding) {
    struct Case {
        std::string text, decoded;
        long size;  // reported input size
    } cases[] = {
        {"BEGIN-base64 644 x\nSGVsbG8=\n", "Hello", 9},
        {"begin-x\r\nSGVsbG8=", "Hello", 8},
        // No line feed: the header is decoded as data.
        {"begin-", "m\xe8\"\x9f", 6},
        // The search for the line feed stops at a NUL, which also ends the data.
        {std::string("begin-\0\nSGVs", 12), "m\xe8\"\x9f", 12},
        {"begin", "m\xe8\"", 5},
        {"xbegin-\nSGVs", "\xc5\xb7\xa0\x8a\x7f\x92\x19[", 12},
    };
    for (const auto &c : cases) {
        run_options opt;
        opt.stdin_path = file_with("header", c.text);
        auto r = run_kavro({"kv", "d", "-", "-"}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.decoded) << c.text;
        EXPECT_EQ(r.err, progress("stdin", c.size, static_cast<long>(c.decoded.size()), "stdout")) << c.text;
    }
}

// The "begin-" rule belongs to decoding only. All 10 bytes are encoded here, as four groups or 16
// characters.
TEST(Header, EncodingKeepsTheBeginLine) {
    std::string in = file_with("begin.txt", "begin-x\nab");
    auto r = run_kavro({"kv", "e", in, "-"});
    EXPECT_EQ(r.out, "YmVnaW4teAphYg==");
    EXPECT_EQ(r.err, progress(in, 10, 16, "stdout"));
}

// The text column starts at offset 50: 16 bytes take 47 characters of hex, then come three spaces.
// A short line is padded to the same column, so "Hello" with 14 characters of hex needs 36 spaces.
// Bytes 20 to 7e are shown as themselves and the others as dots, which the last case checks on
// both sides of each bound.
TEST(Dump, FormatsLinesOfSixteen) {
    std::string full = "0123456789abcdef";
    struct Case {
        std::string data, dump;
    } cases[] = {
        {"", ""},
        {"Hello", "48 65 6c 6c 6f" + std::string(36, ' ') + "Hello\n"},
        {full, "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66   0123456789abcdef\n"},
        {full + "!",
         "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66   0123456789abcdef\n"
         "21" +
             std::string(48, ' ') + "!\n"},
        {std::string("\x1f\x20\x7e\x7f\x80\xff\x00", 7), "1f 20 7e 7f 80 ff 00" + std::string(30, ' ') + ". ~....\n"},
    };
    for (const auto &c : cases) {
        std::string in = file_with("dump", c.data);
        // The dump is only made when decoding here, so the data is first encoded by the program
        // itself and a failure may come from either step.
        auto b64 = run_kavro({"kv", "e", in, "-"}).out;
        std::string text = file_with("dump.b64", b64);
        auto r = run_kavro({"kv", "d", text});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.dump);
        EXPECT_EQ(r.err, progress(text, static_cast<long>(b64.size()), static_cast<long>(c.data.size())));
    }
}

TEST(Dump, LongDumpHasEveryLine) {
    std::string data;
    for (int i = 0; i < 70000; i++) data += static_cast<char>(i * 7);
    std::string in = file_with("long.b64", run_kavro({"kv", "e", file_with("long", data), "-"}).out);
    auto r = run_kavro({"kv", "d", in});
    // This must stop the test on failure, because substr below throws when a line starts beyond
    // the end of a shorter dump.
    ASSERT_EQ(r.out.size(), 70000 / 16 * 67);
    // Line 4096 starts the second batch of lines handed to one write.
    struct {
        size_t line;
        const char *text;
    } lines[] = {
        {0, "00 07 0e 15 1c 23 2a 31 38 3f 46 4d 54 5b 62 69   .....#*18?FMT[bi\n"},
        {4095, "90 97 9e a5 ac b3 ba c1 c8 cf d6 dd e4 eb f2 f9   ................\n"},
        {4096, "00 07 0e 15 1c 23 2a 31 38 3f 46 4d 54 5b 62 69   .....#*18?FMT[bi\n"},
        {4374, "a0 a7 ae b5 bc c3 ca d1 d8 df e6 ed f4 fb 02 09   ................\n"},
    };
    for (const auto &l : lines) EXPECT_EQ(r.out.substr(67 * l.line, 67), l.text) << l.line;
}

// The output file starts with old contents, so a run that skipped opening it for want of data
// would be caught.
TEST(Run, EmptyResultCreatesAnEmptyFile) {
    std::string in = file_with("empty", "");
    std::string out = file_with("stale", "old contents");
    auto r = run_kavro({"kv", "d", in, out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(out), "");
    EXPECT_EQ(r.err, progress(in, 0, 0, out));
    r = run_kavro({"kv", "d", in});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, progress(in, 0, 0));
}

// The header is longer than nine reads of 64 KiB, so the line feed or NUL that decides its fate
// comes long after "begin-" was seen. Without a line feed, or with a NUL before it, everything
// from "begin-" on has to be decoded after all, also from a pipe, which cannot be read again.
TEST(Header, LongBeginLineFromAFileAndFromAPipe) {
    std::string body = model_encode(make_sample(3000, 4).bytes);
    std::string line(600000, 'x');
    struct Case {
        std::string text, decoded;
    } cases[] = {
        {"begin-" + line + "\n" + body, model_decode(body)},
        {"BEGIN-" + line, model_decode("BEGIN-" + line)},
        {"begin-" + line + std::string(1, '\0') + "\n" + body, model_decode("begin-" + line)},
    };
    for (const auto &c : cases) {
        std::string in = file_with("long-header", c.text);
        for (const std::string &command : {"\"$KAVRO\" d " + in + " -", "cat " + in + " | \"$KAVRO\" d - -"}) {
            auto r = run_shell(command);
            EXPECT_EQ(r.status, 0);
            // Compared as a truth value, so that a failure does not print hundreds of kilobytes.
            EXPECT_TRUE(r.out == c.decoded) << command;
        }
    }
}

TEST(Hostile, DecodesLikeTheModel) {
    std::string all_bytes;
    // Zero is left out because a NUL ends the data; the second case puts one between two copies.
    for (int b = 1; b < 256; b++) all_bytes += static_cast<char>(b);
    std::string wrapped;
    for (int i = 0; i < 20000; i++)
        wrapped += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx\r\n";
    const std::string cases[] = {
        all_bytes,
        all_bytes + std::string(1, '\0') + all_bytes,
        wrapped + std::string(100000, '%'),
        wrapped.substr(0, 5000) + "%",
        wrapped.substr(0, 5001) + "% ",
        std::string(50 << 20, ' ') + "QUJD" + std::string(1 << 20, '\t') + "RA",
        std::string(100000, '%') + "QUJD",
        wrapped + "%4",
    };
    for (const auto &text : cases) {
        run_options opt;
        opt.stdin_path = file_with("hostile", text);
        auto r = run_kavro({"kv", "d", "-", "-"}, opt);
        // The expected bytes come from the model, but the size line must give the whole input,
        // including what follows a NUL: 511 bytes for the second case.
        std::string expected = model_decode(text);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected) << text.size() << " bytes";
        EXPECT_EQ(r.err,
                  progress("stdin", static_cast<long>(text.size()), static_cast<long>(expected.size()), "stdout"));
    }
}

// The step of three visits 14 of the 40 positions. As three and four share no factor, the NUL
// falls on each of the four places in a group, so the data ends after whole groups and after one,
// two or three characters of one.
TEST(Hostile, NulAtEveryPositionEndsTheData) {
    std::string text = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk";
    for (size_t pos = 0; pos < text.size(); pos += 3) {
        std::string t = text;
        t[pos] = '\0';
        // Not "nul", which names the null device in every folder on Windows.
        std::string in = file_with("with_nul", t);
        auto r = run_kavro({"kv", "d", in, "-"});
        EXPECT_EQ(r.out, model_decode(text.substr(0, pos))) << pos;
    }
}

// Both searches include the closing NUL, so the text must end there and not merely begin this way.
// The second string needs its length of 13, as a plain literal would be cut at the NUL.
TEST(Binary, CarriesVersionAndStackStrings) {
    std::string bin = read_file(kavro_binary());
    EXPECT_NE(bin.find(std::string("$VER: kavro v" KAVRO_VERSION " by the kavro authors") + '\0'), std::string::npos);
    EXPECT_NE(bin.find(std::string("$STACK: 8192\0", 13)), std::string::npos);
}

}  // namespace
