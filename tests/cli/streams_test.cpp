// SPDX-License-Identifier: MIT
// The process tests of streams and terminals.
//
// The process tests of streams and terminals: standard input and output,
// pipes, terminals and files read to their end, and the progress lines
// where they meet the data.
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

TEST(Inputs, StandardInputToStandardOutput) {
    run_options opt;
    opt.stdin_path = file_with("stdin.bin", std::string("\x00\xff\x10hi", 5));
    auto r = run_kavro({"kv", "e", "-", "-"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "AP8QaGk=");
    EXPECT_EQ(r.err, progress("stdin", 5, 8, "stdout"));
}

TEST(Inputs, StandardInputArrivingInPiecesIsReadToItsEnd) {
    auto r = run_shell("(printf SGVs; sleep 0.2; printf bG8; sleep 0.2; printf =) | \"$KAVRO\" d - -");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Hello");
    EXPECT_EQ(r.err, progress("stdin", 8, 5, "stdout"));
}

TEST(Inputs, StreamsNamedByPathAreReadToTheirEnd) {
    SKIP_ON_WINDOWS("there are no FIFOs nor /dev/stdin");
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string command, name;
    } cases[] = {
        {"printf Hello | \"$KAVRO\" e /dev/stdin -", "/dev/stdin"},
        {"\"$KAVRO\" e <(printf Hello) - 2>&1 >/dev/null | grep -q '^- input file: /dev/fd/' && "
         "\"$KAVRO\" e <(printf Hello) - 2>/dev/null",
         ""},
        {"(printf Hel; sleep 0.2; printf lo) > " + fifo + " & \"$KAVRO\" e " + fifo + " -", fifo},
    };
    for (const auto &c : cases) {
        auto r = run_shell(c.command);
        EXPECT_EQ(r.status, 0) << c.command;
        EXPECT_EQ(r.out, "SGVsbG8=") << c.command;
        if (!c.name.empty()) {
            EXPECT_EQ(r.err, progress(c.name, 5, 8, "stdout"));
        }
    }
}

// Standard input on a terminal, the keys typed all at once. Ctrl-D at the
// start of a line makes a read give nothing, which ends the input at once,
// however much was read before it: a terminal gives that end only once.
// After text with no line end Ctrl-D only hands the text over, which cannot
// be told from more to come, so a second one ends the input, as for cat.
TEST(Inputs, TerminalInputEndsAtItsFirstEnd) {
    SKIP_ON_WINDOWS("a console is not a pseudo-terminal, and wine makes its own of one");
    if (access("/dev/ptmx", R_OK | W_OK) != 0) GTEST_SKIP() << "no pseudo-terminals here";
    struct Case {
        std::string typed, mode, output, out, err;
    } cases[] = {
        {"SGVs\nbG8=\n\x04", "d", "", model_dump("Hello"), progress("stdin", 10, 5)},
        {"SGVsbG8=\x04\x04", "d", "-", "Hello", progress("stdin", 8, 5, "stdout")},
        {"\x04", "e", "-", "", progress("stdin", 0, 0, "stdout")},
    };
    for (const auto &c : cases) {
        run_options opt;
        opt.on_terminal = true;
        opt.typed = c.typed;
        std::vector<std::string> args{"kv", c.mode, "-"};
        if (!c.output.empty()) args.push_back(c.output);
        auto r = run_kavro(args, opt);
        std::string keys = testing::PrintToString(c.typed);
        EXPECT_FALSE(r.timed_out) << keys << ": still reading, killed";
        EXPECT_EQ(r.status, 0) << keys;
        EXPECT_EQ(r.out, c.out) << keys;
        EXPECT_EQ(r.err, c.err) << keys;
    }
}

#ifdef KAVRO_HAVE_FS_MAGIC
constexpr bool sizes_checked = true;
#else
constexpr bool sizes_checked = false;
#endif

// A file whose size says nothing of what it holds, as the kernel makes its
// contents when it is read, is read to its end like a stream, and the size
// lines give what was read: the same bytes as the test reads from it.
void expect_read_to_its_end(const std::string &file) {
    std::string content = read_file(file), text = model_encode(content), decoded = model_decode(content);
    ASSERT_FALSE(content.empty()) << file;
    auto n = static_cast<long>(content.size()), e = static_cast<long>(text.size());
    run_options from_stdin;
    from_stdin.stdin_path = file;
    struct Case {
        std::vector<std::string> args;
        run_options opt;
        std::string out, err;
    } cases[] = {
        {{"kv", "e", file, "-"}, {}, text, progress(file, n, e, "stdout")},
        {{"kv", "e", "-", "-"}, from_stdin, text, progress("stdin", n, e, "stdout")},
        {{"kv", "d", file}, {}, model_dump(decoded), progress(file, n, static_cast<long>(decoded.size()))},
    };
    for (const auto &c : cases) {
        auto r = run_kavro(c.args, c.opt);
        EXPECT_EQ(r.status, 0) << file;
        EXPECT_EQ(r.out, c.out) << file;
        EXPECT_EQ(r.err, c.err) << file;
    }
    // On one file with the progress lines, the input is held and the lines come first.
    auto r = run_shell("\"$KAVRO\" e " + file + " - 2>&1");
    EXPECT_EQ(r.status, 0) << file;
    EXPECT_EQ(r.out, banner + "- input file: " + file + "\n- input size  " + std::to_string(n) + "\n- output size " +
                         std::to_string(e) + "\n- output file: stdout\n" + text + "- done\n");
}

TEST(Inputs, SysfsFilesAreReadToTheirEnd) {
    if (!sizes_checked) GTEST_SKIP() << "built without the check of the file system (KAVRO_PORTABLE)";
    // Attributes that do not change; sysfs reports a size of 4096 for each.
    int found = 0;
    for (const char *file : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online",
                             "/sys/devices/system/cpu/possible"}) {
        struct stat st;
        if (stat(file, &st) != 0 || !S_ISREG(st.st_mode) || read_file(file).empty()) continue;
        found++;
        expect_read_to_its_end(file);
    }
    if (found == 0) GTEST_SKIP() << "no sysfs attribute to read here";
}

TEST(Inputs, ProcFilesAreReadToTheirEnd) {
    SKIP_ON_WINDOWS("there is no /proc");
    if (access("/proc/version", R_OK) != 0) GTEST_SKIP() << "no /proc/version here";
    expect_read_to_its_end("/proc/version");
}

// Standard output and standard error on one file (the capture file, through
// "2>&1") or one pipe: every line that describes the data comes before it,
// and "- done" after it, for every path, with the input from a file and from
// a pipe.
TEST(SameFile, LinesComeBeforeTheDataOnEveryPath) {
    for (size_t n : {size_t{5}, size_t{700000}, size_t{7} << 20}) {
        sample s = make_sample(n, static_cast<unsigned>(n));
        std::string raw = file_with("same-raw", s.bytes), text = file_with("same-text", s.text);
        std::string flat = model_encode(s.bytes);
        std::string raw_size = std::to_string(n), text_size = std::to_string(s.text.size() - 24);
        struct Case {
            std::string mode, input, output, data, in_size, out_size;
        } cases[] = {
            {"e", raw, " -", flat, raw_size, std::to_string(flat.size())},
            {"d", text, " -", s.bytes, text_size, raw_size},
            {"e", raw, "", model_dump(flat), raw_size, std::to_string(flat.size())},
            {"d", text, "", model_dump(s.bytes), text_size, raw_size},
        };
        for (const auto &c : cases) {
            std::string lines = "\n- input size  " + c.in_size + "\n- output size " + c.out_size + "\n" +
                                (c.output.empty() ? "" : "- output file: stdout\n") + c.data + "- done\n";
            std::string from_file = banner + "- input file: ";
            from_file += c.input;
            from_file += lines;
            std::string from_pipe = banner + "- input file: stdin";
            from_pipe += lines;
            std::string named = "\"$KAVRO\" " + c.mode + " " + c.input + c.output + " 2>&1";
            std::string piped = "cat " + c.input + " | \"$KAVRO\" " + c.mode + " -" + c.output + " 2>&1";
            struct {
                std::string command, expected;
            } runs[] = {
                {named, from_file},
                {named + " | cat", from_file},
                {piped, from_pipe},
                {piped + " | cat", from_pipe},
            };
            for (const auto &run : runs) {
                auto r = run_shell(run.command);
                EXPECT_EQ(r.status, 0) << run.command;
                EXPECT_TRUE(r.out == run.expected) << run.command << " (" << n << " bytes): got " << r.out.size()
                                                   << " bytes, wanted " << run.expected.size();
                EXPECT_EQ(r.err, "");
            }
        }
    }
}

// The hex dump on a terminal: standard output and standard error are the
// same terminal, which turns each line feed into CR LF on the way. Two
// terminals count as one, so /dev/tty on either side is the same.
TEST(SameFile, HexDumpOnATerminal) {
    SKIP_ON_WINDOWS("a console is not a pseudo-terminal, and there is no /dev/tty");
    if (run_shell("command -v script").status != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    sample s = make_sample(100000, 8);
    std::string text = file_with("tty.b64", s.text);
    std::string lines = "\n- input size  " + std::to_string(s.text.size() - 24) + "\n- output size " +
                        std::to_string(s.bytes.size()) + "\n" + model_dump(s.bytes) + "- done\n";
    // The terminal as /dev/tty on one side and as its own device on the other.
    for (const auto &[command, name] : {std::pair<std::string, std::string>{"\"$KAVRO\" d " + text, text},
                                        {"cat " + text + " | \"$KAVRO\" d -", "stdin"},
                                        {"cat " + text + " | \"$KAVRO\" d - 2>/dev/tty", "stdin"},
                                        {"cat " + text + " | \"$KAVRO\" d - >/dev/tty", "stdin"}}) {
        auto r = run_shell("script -qec '" + command + "' /dev/null | tr -d '\\r'");
        EXPECT_EQ(r.status, 0);
        std::string expected = banner + "- input file: ";
        expected += name;
        expected += lines;
        EXPECT_TRUE(r.out == expected) << command << ": " << r.out.substr(0, 400);
    }
}

TEST(SameFile, HeldStreamNeedsItsTemporaryFile) {
    SKIP_ON_WINDOWS("the temporary folder is %TEMP%, which wine sets from its prefix, and there is no file size limit");
    SKIP_UNDER_VALGRIND("valgrind keeps files of its own in TMPDIR");
    // Over the memory that a held stream may take, with nowhere to put the rest.
    sample s = make_sample(7 << 20, 3);
    std::string text = file_with("held.b64", s.text);
    auto r = run_shell("cat " + text + " | TMPDIR=" + path("no-such-dir") + " \"$KAVRO\" d - 2>&1");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, fatal("- input file: stdin\n", "cannot hold the input in a temporary file in " +
                                                        path("no-such-dir") + ": No such file or directory"));
    // A file size limit that the temporary file passes (its 9.9 MB beyond
    // 9 MiB); the output goes to a pipe, which no limit applies to.
    r = run_shell("cat " + text + " | (ulimit -f 9216; TMPDIR=" + temp_dir() +
                  " \"$KAVRO\" d - 2>&1) | cat; exit ${PIPESTATUS[1]}");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, fatal("- input file: stdin\n",
                           "cannot hold the input in a temporary file in " + temp_dir() + ": File too large"));
}

TEST(SameFile, HeldStreamLeavesNothingBehind) {
    sample s = make_sample(7 << 20, 3);
    std::string text = file_with("held.b64", s.text);
#ifdef KAVRO_WINDOWS
    // %TEMP% is in wine's prefix, the last word of the command that runs kavro.exe.
    std::string wine = KAVRO_EMULATOR, prefix = wine.substr(wine.rfind(' ') + 1);
    auto held = run_shell("cat " + text + " | \"$KAVRO\" d - - 2>&1 | tail -c 7; find " + prefix +
                          "/drive_c/users -name 'kavro-*'");
    EXPECT_EQ(held.out, "- done\n");
    return;
#endif
    std::string tmp = path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    auto r = run_shell("cat " + text + " | TMPDIR=" + tmp + " \"$KAVRO\" d - - 2>&1 | tail -c 7; ls -A " + tmp);
    EXPECT_EQ(r.out, "- done\n");
}

// After an end mark a file is read no further (a fourth read would fail:
// the "begin-" rule reads the start, counting and writing read it once
// each), while a stream is read to its end, so that no writer upstream
// sees a broken pipe.
TEST(Inputs, DecodingStopsReadingAFileAtItsEndMark) {
    SKIP_WITHOUT_INJECTOR();
    std::string text = "QUJD=" + std::string(size_t{1} << 20, 'A');
    std::string in = file_with("end-mark.b64", text), out = path("end-mark.out"), n = std::to_string(text.size());
    std::string fault = with_fault("read:4:EIO");
    struct Case {
        std::string command, out, err;
    } cases[] = {
        {fault + "\"$KAVRO\" d " + in + " " + out, "ABC", progress(in, 1048581, 3, out)},
        {fault + "\"$KAVRO\" d " + in + " - > " + out, "ABC", progress(in, 1048581, 3, "stdout")},
        {fault + "\"$KAVRO\" d " + in + " > " + out, model_dump("ABC"), progress(in, 1048581, 3)},
        {fault + "\"$KAVRO\" d " + in + " - > " + out + " 2>&1", "", ""},
        {"cat " + in + " | \"$KAVRO\" d - " + out + "; exit ${PIPESTATUS[0]}", "ABC",
         progress("stdin", 1048581, 3, out)},
    };
    for (const auto &c : cases) {
        auto r = run_shell(c.command);
        EXPECT_EQ(r.status, 0) << c.command;
        if (c.err.empty()) {
            EXPECT_EQ(read_file(out), joined({banner, "- input file: ", in, "\n- input size  ", n}) +
                                          "\n- output size 3\n- output file: stdout\nABC- done\n");
        } else {
            EXPECT_EQ(read_file(out), c.out) << c.command;
            EXPECT_EQ(r.err, c.err) << c.command;
        }
    }
    // Standard input that is a regular file is left where reading it to its
    // end would leave it, for whoever reads the descriptor next.
    SKIP_ON_WINDOWS("no shell shares a descriptor as `{ ...; } < f` does");
    auto r = run_shell("{ \"$KAVRO\" d - " + out + " 2>/dev/null; wc -c; } < " + in);
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(read_file(out), "ABC");
}

}  // namespace
