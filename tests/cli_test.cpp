// The real binary as a process: exact standard output, standard error and
// exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef KAVRO_HAVE_XATTR
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "model.h"
#include "process.h"

namespace {

const std::string banner =
    "\nKAVRO " KAVRO_VERSION "\nby the kavro authors\ne-mail: kavro@kavro.invalid\nweb:    https://kavro.invalid/\n\n";

const std::string bad_mode = "\nError: you must specify 'e' for encoding a file or 'd' for decoding it\n\n";

std::string usage(const std::string &name) {
    return "\nUsage " + name +
           " <d/e> <input_file> [output_file]\n\nd = base64 decoding    e = base64 encoding\n"
           "use - for stdin and stdout\nautomatic hex dump if no output_file specified\n\n";
}

// Standard error of a complete run; an empty output name means the dump.
std::string progress(const std::string &in, long in_size, long out_size, const std::string &out = "") {
    std::string s = banner + "- input file: " + in + "\n- input size  " + std::to_string(in_size) + "\n- output size " +
                    std::to_string(out_size) + "\n";
    if (!out.empty()) s += "- output file: " + out + "\n";
    return s + "- done\n";
}

std::string path(const std::string &name) { return temp_dir() + "/" + name; }

// The parts one after the other, for commands and texts built in loops.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view part : parts) s += part;
    return s;
}

std::string file_with(const std::string &name, const std::string &data) {
    write_file(path(name), data);
    return path(name);
}

#ifdef KAVRO_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The name kavro is started under; valgrind passes on the real path instead.
#define SKIP_UNDER_VALGRIND(why) \
    if (under_valgrind()) GTEST_SKIP() << why
#define SKIP_UNDER_EMULATOR(why) \
    if (under_emulator()) GTEST_SKIP() << why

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

TEST(Usage, BadModeFailsWithStatusOneBeforeReading) {
    for (const char *mode : {"x", "de", "", "ee"}) {
        auto r = run_kavro({"kv", mode, path("never-opened")});
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, banner + bad_mode);
    }
}

TEST(Run, EncodesFileToFileInEitherCase) {
    std::string in = file_with("hello.txt", "Hello");
    for (const char *mode : {"e", "E"}) {
        std::string out = path(std::string("hello.b64.") + mode);
        auto r = run_kavro({"kv", mode, in, out, "ignored"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, progress(in, 5, 8, out));
        EXPECT_EQ(read_file(out), "SGVsbG8=");
    }
}

TEST(Run, DecodesFileToFileInEitherCase) {
    std::string in = file_with("hello.b64", "SGVs bG8=\n");
    for (const char *mode : {"d", "D"}) {
        std::string out = path(std::string("hello.out.") + mode);
        auto r = run_kavro({"kv", mode, in, out});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, progress(in, 10, 5, out));
        EXPECT_EQ(read_file(out), "Hello");
    }
}

TEST(Run, StandardInputToStandardOutput) {
    run_options opt;
    opt.stdin_path = file_with("stdin.bin", std::string("\x00\xff\x10hi", 5));
    auto r = run_kavro({"kv", "e", "-", "-"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "AP8QaGk=");
    EXPECT_EQ(r.err, progress("stdin", 5, 8, "stdout"));
}

TEST(Run, StandardInputArrivingInPiecesIsReadToItsEnd) {
    auto r = run_shell("(printf SGVs; sleep 0.2; printf bG8; sleep 0.2; printf =) | \"$KAVRO\" d - -");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Hello");
    EXPECT_EQ(r.err, progress("stdin", 8, 5, "stdout"));
}

TEST(Run, EncodedSizeIsFourPerStartedGroup) {
    for (size_t n : {0, 1, 2, 3, 4, 1000}) {
        std::string name = std::to_string(n);
        std::string in = file_with(name.append(".in"), std::string(n, 'x'));
        auto r = run_kavro({"kv", "e", in, "-"});
        EXPECT_EQ(r.err, progress(in, static_cast<long>(n), static_cast<long>((n + 2) / 3 * 4), "stdout"));
        EXPECT_EQ(r.out.size(), (n + 2) / 3 * 4);
    }
}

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

TEST(Header, EncodingKeepsTheBeginLine) {
    std::string in = file_with("begin.txt", "begin-x\nab");
    auto r = run_kavro({"kv", "e", in, "-"});
    EXPECT_EQ(r.out, "YmVnaW4teAphYg==");
    EXPECT_EQ(r.err, progress(in, 10, 16, "stdout"));
}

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

TEST(Run, OutputOverInputKeepsTheResult) {
    std::string in = file_with("same", "Hello, world");
    auto r = run_kavro({"kv", "e", in, in});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(in), "SGVsbG8sIHdvcmxk");

    // Large enough to be mapped rather than read.
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 31 + i / 977);
    std::string text = model_encode(big);
    in = file_with("same-big", text);
    r = run_kavro({"kv", "d", in, in});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(in) == big);
}

TEST(Inputs, StreamsNamedByPathAreReadToTheirEnd) {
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
    if (access("/proc/version", R_OK) != 0) GTEST_SKIP() << "no /proc/version here";
    expect_read_to_its_end("/proc/version");
}

std::string fatal(const std::string &before, const std::string &reason) {
    return banner + before + "\nError: " + reason + "\n";
}

TEST(Faults, FullDeviceIsAFatalError) {
    std::string in = file_with("full.txt", "Hello");
    auto r = run_kavro({"kv", "e", in, "/dev/full"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fatal("- input file: " + in + "\n- input size  5\n- output size 8\n- output file: /dev/full\n",
                           "cannot write /dev/full: No space left on device"));

    run_options full;
    full.stdout_path = "/dev/full";
    r = run_kavro({"kv", "e", in, "-"}, full);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fatal("- input file: " + in + "\n- input size  5\n- output size 8\n- output file: stdout\n",
                           "cannot write standard output: No space left on device"));

    r = run_kavro({"kv", "e", in}, full);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fatal("- input file: " + in + "\n- input size  5\n- output size 8\n",
                           "cannot write standard output: No space left on device"));

    r = run_kavro({"kv"}, full);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fatal("", "cannot write standard output: No space left on device"));
}

TEST(Faults, UnopenableFilesAreFatal) {
    std::string missing = path("missing");
    auto r = run_kavro({"kv", "d", missing, "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fatal("- input file: " + missing + "\n", "No such file or directory"));

    std::string in = file_with("ok.txt", "Hello");
    std::string bad_out = path("no-such-dir/out");
    r = run_kavro({"kv", "e", in, bad_out});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              fatal("- input file: " + in + "\n- input size  5\n- output size 8\n- output file: " + bad_out + "\n",
                    "No such file or directory"));
}

TEST(Faults, DirectoryInputIsAFatalError) {
    std::string dir = temp_dir();
    auto r = run_kavro({"kv", "e", dir, "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fatal("- input file: " + dir + "\n", "Is a directory"));

    run_options opt;
    opt.stdin_path = dir;
    r = run_kavro({"kv", "e", "-", "-"}, opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fatal("- input file: stdin\n", "cannot read standard input: Is a directory"));
}

TEST(Faults, ClosedStandardStreams) {
    std::string in = file_with("closed.txt", "Hello");
    run_options opt;
    opt.stdin_path = "";
    auto r = run_kavro({"kv", "e", "-", "-"}, opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fatal("- input file: stdin\n", "cannot read standard input: Bad file descriptor"));

    opt = {};
    opt.stdout_path = "-closed";
    r = run_kavro({"kv", "e", in, "-"}, opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fatal("- input file: " + in + "\n- input size  5\n- output size 8\n- output file: stdout\n",
                           "cannot write standard output: Bad file descriptor"));
}

TEST(Faults, ClosedStandardErrorIsNotTakenByTheOutput) {
    SKIP_UNDER_VALGRIND("valgrind itself needs standard error");
    std::string in = file_with("closed-err.txt", "Hello");
    run_options opt;
    opt.close_stderr = true;
    std::string out = path("closed.out");
    auto r = run_kavro({"kv", "e", in, out}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(out), "SGVsbG8=");
}

TEST(Faults, ReaderThatGoesAwayEndsTheRun) {
    auto r = run_shell(
        "head -c 30000000 /dev/zero | \"$KAVRO\" e - - 2>/dev/null | head -c 4; "
        "echo \" ${PIPESTATUS[1]}\"");
    EXPECT_EQ(r.out, "AAAA 141\n");  // killed by SIGPIPE, as Unix tools are
}

TEST(Faults, ExhaustedMemoryIsAFatalError) {
    if (sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
    SKIP_UNDER_VALGRIND("valgrind needs memory of its own");
    SKIP_UNDER_EMULATOR("the emulator reserves address space of its own");
    constexpr long mib = 1 << 20;
    std::string big = path("big");
    ASSERT_EQ(truncate(file_with("big", "").c_str(), 300 * mib), 0);
    // Memory does not grow with the input: 300 MiB go through in 64 MiB of
    // address space, from a file and from a pipe.
    run_options opt;
    opt.address_limit = 64 * mib;
    auto r = run_kavro({"kv", "e", big, "/dev/null"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, progress(big, 300 * mib, 400 * mib, "/dev/null"));
    r = run_shell("head -c 314572800 /dev/zero | (ulimit -v 65536; \"$KAVRO\" e - /dev/null)");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, progress("stdin", 300 * mib, 400 * mib, "/dev/null"));

    // The least address space in which kavro can start at all is too little
    // for its buffers.
    long limit = 256 << 10;
    for (; limit < 64 * mib; limit += 64 << 10) {
        opt.address_limit = limit;
        if (run_kavro({"kv"}, opt).status == 0) break;
    }
    opt.address_limit = limit;
    r = run_kavro({"kv", "e", big, "-"}, opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fatal("- input file: " + big + "\n", "Cannot allocate memory"));
    r = run_kavro({"kv", "d", big}, opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fatal("- input file: " + big + "\n", "Cannot allocate memory"));
}

TEST(Faults, InputThatShrinksWhileMappedIsAFatalError) {
    SKIP_UNDER_VALGRIND("too slow under valgrind for a gigabyte");
    // The file is cut to nothing as soon as its size is reported, while the
    // encoder is still taking its output buffer and has not read the input.
    std::string big = path("shrinking");
    auto r = run_shell("truncate -s 1G " + big + "; \"$KAVRO\" e " + big +
                       " /dev/null 2>&1 | while IFS= read -r line; do "
                       "[[ $line == '- input size'* ]] && truncate -s 0 " +
                       big +
                       "; echo \"$line\"; done; "
                       "echo \"status ${PIPESTATUS[0]}\"");
    EXPECT_EQ(r.out, "\nKAVRO " KAVRO_VERSION
                     "\nby the kavro authors\ne-mail: kavro@kavro.invalid\nweb:    https://kavro.invalid/\n\n"
                     "- input file: " +
                         big +
                         "\n- input size  1073741824\n\n"
                         "Error: input file shrank or could not be read\nstatus 2\n");
    unlink(big.c_str());
}

// Random bytes, their base64 in 76-column lines, and a "begin-" line first.
struct sample {
    std::string bytes, text;
};

sample make_sample(size_t n, unsigned seed) {
    sample s;
    s.bytes.resize(n);
    for (size_t i = 0; i < n; i++) s.bytes[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    std::string flat = model_encode(s.bytes);
    s.text = "begin-base64 644 sample\n";
    for (size_t i = 0; i < flat.size(); i += 76) s.text += flat.substr(i, 76) + "\n";
    return s;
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
    std::string tmp = path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    auto r = run_shell("cat " + text + " | TMPDIR=" + tmp + " \"$KAVRO\" d - - 2>&1 | tail -c 7; ls -A " + tmp);
    EXPECT_EQ(r.out, "- done\n");
}

// A symbolic link named as the output stays a link and its target gets the
// result; a hard link named as the output gets the result under that name,
// and the input's other names keep the original.
TEST(Run, OutputOverInputThroughLinks) {
    std::string data = make_sample(600000, 9).bytes;
    std::string encoded = model_encode(data);
    std::string in = file_with("linked", data), hard = path("hard-link"), soft = path("soft-link");
    ASSERT_EQ(link(in.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink(in.c_str(), soft.c_str()), 0);
    auto r = run_kavro({"kv", "e", in, hard});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(hard) == encoded);
    EXPECT_TRUE(read_file(in) == data);

    r = run_kavro({"kv", "e", in, soft});
    EXPECT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(lstat(soft.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(read_file(in) == encoded);
    r = run_kavro({"kv", "d", soft, in});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(in) == data);
    // Standard output opened on the input without truncating it.
    r = run_shell("\"$KAVRO\" e " + in + " - 1<>" + in);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(in) == encoded);
}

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
            EXPECT_TRUE(r.out == c.decoded) << command;
        }
    }
}

TEST(Faults, SizesAreWorkedOutWhenTheOutputFails) {
    sample s = make_sample(900000, 5);
    std::string text = file_with("fail.b64", s.text), raw = file_with("fail.raw", s.bytes);
    std::string n = std::to_string(s.bytes.size()), t = std::to_string(s.text.size() - 24);
    std::string e = std::to_string(model_encode(s.bytes).size()), r = std::to_string(s.bytes.size());
    struct Case {
        std::string command, err;
    } cases[] = {
        {"cat " + text + " | \"$KAVRO\" d - /dev/full",
         fatal("- input file: stdin\n- input size  " + t + "\n- output size " + n + "\n- output file: /dev/full\n",
               "cannot write /dev/full: No space left on device")},
        {"cat " + raw + " | \"$KAVRO\" e - /dev/full",
         fatal("- input file: stdin\n- input size  " + r + "\n- output size " + e + "\n- output file: /dev/full\n",
               "cannot write /dev/full: No space left on device")},
        {"\"$KAVRO\" d " + text + " " + path("no-dir/out"),
         fatal("- input file: " + text + "\n- input size  " + t + "\n- output size " + n +
                   "\n- output file: " + path("no-dir/out") + "\n",
               "No such file or directory")},
        {"cat " + text + " | \"$KAVRO\" d - " + path("no-dir/out"),
         fatal("- input file: stdin\n- input size  " + t + "\n- output size " + n +
                   "\n- output file: " + path("no-dir/out") + "\n",
               "No such file or directory")},
        {"cat " + text + " | \"$KAVRO\" d - > /dev/full",
         fatal("- input file: stdin\n- input size  " + t + "\n- output size " + n + "\n",
               "cannot write standard output: No space left on device")},
    };
    for (const auto &c : cases) {
        auto res = run_shell(c.command);
        EXPECT_EQ(res.status, 2) << c.command;
        EXPECT_EQ(res.err, c.err) << c.command;
    }
}

TEST(Faults, NothingIsWrittenWhenTheInputFails) {
    std::string out = file_with("kept", "old contents");
    for (const std::string &input : {path("missing"), temp_dir()}) {
        auto r = run_kavro({"kv", "e", input, out});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(read_file(out), "old contents");
    }
}

TEST(Hostile, DecodesLikeTheModel) {
    std::string all_bytes;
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
        std::string expected = model_decode(text);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected) << text.size() << " bytes";
        EXPECT_EQ(r.err,
                  progress("stdin", static_cast<long>(text.size()), static_cast<long>(expected.size()), "stdout"));
    }
}

TEST(Hostile, NulAtEveryPositionEndsTheData) {
    std::string text = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk";
    for (size_t pos = 0; pos < text.size(); pos += 3) {
        std::string t = text;
        t[pos] = '\0';
        std::string in = file_with("nul", t);
        auto r = run_kavro({"kv", "d", in, "-"});
        EXPECT_EQ(r.out, model_decode(text.substr(0, pos))) << pos;
    }
}

TEST(Binary, CarriesVersionAndStackStrings) {
    std::string bin = read_file(kavro_binary());
    EXPECT_NE(bin.find(std::string("$VER: kavro v" KAVRO_VERSION " by the kavro authors") + '\0'), std::string::npos);
    EXPECT_NE(bin.find(std::string("$STACK: 8192\0", 13)), std::string::npos);
}

}  // namespace

namespace {

// The project's fault injector, preloaded into kavro alone: the n-th read or
// write fails, moves a few bytes, or brings a signal. Under an emulator it is
// the emulated program's preload, not the emulator's or its wrapper's.
std::string with_fault(const std::string &fault) {
    std::string preload = under_emulator() ? " QEMU_SET_ENV=LD_PRELOAD=" : " LD_PRELOAD=";
    return "KAVRO_FAULT=" + fault + preload + KAVRO_FAULT_INJECT " ASAN_OPTIONS=verify_asan_link_order=0 ";
}

#ifdef KAVRO_STATIC_TOOL
constexpr bool static_tool = true;
#else
constexpr bool static_tool = false;
#endif

#define SKIP_WITHOUT_INJECTOR()                                                                   \
    SKIP_UNDER_VALGRIND("the injector would disturb valgrind's own calls");                       \
    if (static_tool) GTEST_SKIP() << "kavro is linked statically here and cannot take a preload"; \
    do {                                                                                          \
    } while (false)

#ifdef KAVRO_HAVE_O_TMPFILE
constexpr bool unnamed_temporaries = true;
#else
constexpr bool unnamed_temporaries = false;
#endif
#ifdef KAVRO_HAVE_STATX_MNT_ID
constexpr bool mount_ids = true;
#else
constexpr bool mount_ids = false;
#endif

// The names in a directory, sorted.
std::string listing(const std::string &dir) { return run_shell("ls -A " + dir).out; }

std::string fresh_dir(const std::string &name) {
    std::string dir = path(name);
    run_shell("rm -rf " + dir + " && mkdir " + dir);
    return dir;
}

TEST(Faults, InjectedFailuresAreFatalAndNamed) {
    SKIP_WITHOUT_INJECTOR();
    std::string bytes = make_sample(900000, 11).bytes;
    std::string text = model_encode(bytes);
    std::string raw = file_with("inject.raw", bytes), b64 = file_with("inject.b64", text), out = path("inject.out");
    std::string n = std::to_string(bytes.size()), e = std::to_string(text.size());
    std::string sized = "- input file: " + raw + "\n- input size  " + n + "\n";
    struct Case {
        std::string fault, command, err;
    } cases[] = {
        {"read:2:EIO", "\"$KAVRO\" e " + raw + " " + out, fatal(sized, "cannot read " + raw + ": Input/output error")},
        {"read:2:EIO", "cat " + raw + " | " + with_fault("read:2:EIO") + "\"$KAVRO\" e - " + out,
         fatal("- input file: stdin\n", "cannot read standard input: Input/output error")},
        // Encoding a file of known size needs no further reading for the
        // sizes (the failing third read is never reached); decoding does.
        {"write:1:ENOSPC,read:3:EIO", "\"$KAVRO\" e " + raw + " " + out,
         fatal(sized + "- output size " + e + "\n- output file: " + out + "\n",
               "cannot write " + out + ": No space left on device")},
        // Where decoding must read on, a failed read is reported after the
        // write's failure, which came first.
        {"write:1:ENOSPC,read:3:EIO", "\"$KAVRO\" d " + b64 + " " + out,
         fatal("- input file: " + b64 + "\n- input size  " + e + "\n",
               joined({"cannot write ", out, ": No space left on device; then cannot read ", b64,
                       ": Input/output error"}))},
        {"write:2:EPIPE", "\"$KAVRO\" e " + raw + " - >/dev/null",
         fatal(sized, "cannot write standard output: Broken pipe")},
    };
    for (const auto &c : cases) {
        std::string command = c.command.rfind("cat", 0) == 0 ? c.command : with_fault(c.fault) + c.command;
        auto r = run_shell(command);
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.err, c.err) << command;
    }
}

// The output is written behind the reading: a failed read still leaves
// exactly what was converted before it, and nothing after.
TEST(Faults, AFailedReadLeavesWhatCameBeforeIt) {
    SKIP_WITHOUT_INJECTOR();
    std::string bytes = make_sample(900000, 16).bytes, text = model_encode(bytes);
    std::string raw = file_with("before.raw", bytes), b64 = file_with("before.b64", text), out = path("before.out");
    // Encoding reads three quarters of a chunk at a time, whole groups;
    // decoding reads the start once more for the "begin-" rule.
    const size_t chunk = size_t{64} << 10;
    struct Case {
        std::string mode, input, left;
    } cases[] = {
        {"e", raw, model_encode(bytes.substr(0, 2 * (chunk / 4 * 3)))},
        {"d", b64, bytes.substr(0, chunk / 4 * 3)},
    };
    for (const auto &c : cases) {
        auto r = run_shell(with_fault("read:3:EIO") + "\"$KAVRO\" " + c.mode + " " + c.input + " " + out);
        EXPECT_EQ(r.status, 2) << c.mode;
        EXPECT_TRUE(read_file(out) == c.left) << c.mode << ": " << read_file(out).size() << " bytes";
    }
}

// Where no thread can be made, the run writes for itself: the same bytes,
// lines and failures.
TEST(Faults, WithoutAWritingThreadNothingChanges) {
    SKIP_WITHOUT_INJECTOR();
    std::string bytes = make_sample(900000, 17).bytes, text = model_encode(bytes);
    std::string raw = file_with("nothread.raw", bytes), b64 = file_with("nothread.b64", text);
    std::string out = path("nothread.out");
    for (const std::string &fault : {std::string("thread:0:EAGAIN"), std::string("thread:0:EAGAIN,write:3:ENOSPC")}) {
        bool fails = fault.find("write") != std::string::npos;
        std::string encode = with_fault(fault) + "\"$KAVRO\" e ", decode = with_fault(fault) + "\"$KAVRO\" d ";
        for (const std::string &word : {raw, std::string(" "), out}) encode += word;
        for (const std::string &word : {b64, std::string(" - > "), out}) decode += word;
        auto r = run_shell(encode);
        EXPECT_EQ(r.status, fails ? 2 : 0) << fault;
        if (!fails) {
            EXPECT_TRUE(read_file(out) == text) << fault;
        }
        r = run_shell(decode);
        EXPECT_EQ(r.status, fails ? 2 : 0) << fault;
        if (fails) {
            std::string reason = "Error: cannot write standard output: No space left on device\n";
            EXPECT_EQ(r.err.substr(r.err.size() - reason.size()), reason) << fault;
        } else {
            EXPECT_TRUE(read_file(out) == bytes) << fault;
            EXPECT_EQ(r.err, progress(b64, static_cast<long>(text.size()), static_cast<long>(bytes.size()), "stdout"));
        }
    }
}

// A writer that lags behind the run, at sizes at and around every multiple
// of the read size, with pieces that convert to nothing (an encode's last
// one or two bytes; a decode's 64 KiB of spaces): every buffer the writer
// still holds must be left alone.
TEST(Faults, AWriterThatLagsGetsEveryByteInOrder) {
    SKIP_WITHOUT_INJECTOR();
    const size_t take = size_t{48} << 10;  // encoding reads whole groups of a 64 KiB chunk
    std::string bytes = make_sample(6 * take + 2, 18).bytes, spaces(size_t{64} << 10, ' ');
    struct Case {
        std::string mode, input, output;
    };
    std::vector<Case> cases;
    for (size_t pieces : {3, 4, 5, 6})
        for (size_t size : {pieces * take - 1, pieces * take, pieces * take + 1, pieces * take + 2}) {
            std::string part = bytes.substr(0, size);
            cases.push_back({"e", part, model_encode(part)});
        }
    // Decoding reads 64 KiB at a time: whole pieces of spaces between texts.
    for (size_t before : {4, 5, 6}) {
        std::string part = bytes.substr(0, before * take), text = model_encode(part);
        cases.push_back({"d", joined({text, spaces, spaces, text}), part + part});
        cases.push_back({"d", text + spaces + text.substr(0, 5), part + model_decode(text.substr(0, 5))});
    }
    std::string in = path("lag.in"), out = path("lag.out");
    for (const auto &c : cases) {
        write_file(in, c.input);
        for (const std::string &to : {" " + out, " - | cat > " + out}) {
            std::string command = joined({with_fault("write:0:slow"), "\"$KAVRO\" ", c.mode, " ", in, to});
            auto r = run_shell(command);
            EXPECT_EQ(r.status, 0) << command;
            std::string got = read_file(out);
            EXPECT_TRUE(got == c.output) << c.mode << " " << c.input.size() << " bytes" << to << ": " << got.size()
                                         << " bytes, wanted " << c.output.size() << ", starting " << got.substr(0, 8);
        }
    }
}

TEST(Faults, ShortAndInterruptedCallsChangeNothing) {
    SKIP_WITHOUT_INJECTOR();
    sample s = make_sample(3000, 12);
    std::string text = file_with("short.b64", s.text), n = std::to_string(s.text.size() - 24);
    for (std::string fault : {"read:0:short", "write:0:short", "read:1:EINTR", "write:1:EINTR", "read:2:EINTR"}) {
        for (const std::string &input : {text, std::string("-")}) {
            std::string command = with_fault(fault) + "\"$KAVRO\" d ";
            command += input;
            command += " - < ";
            command += text;
            auto r = run_shell(command);
            EXPECT_EQ(r.status, 0) << command;
            EXPECT_TRUE(r.out == s.bytes) << command;
            EXPECT_EQ(r.err, progress(input == "-" ? "stdin" : text, static_cast<long>(s.text.size() - 24),
                                      static_cast<long>(s.bytes.size()), "stdout"))
                << command;
        }
    }
}

TEST(Faults, LostReaderWithSigpipeIgnoredEndsTheRunAtOnce) {
    auto r = run_shell("trap '' PIPE; timeout 20 \"$KAVRO\" e /dev/zero - 2>" + path("epipe.err") +
                       " | head -c 8; echo \" ${PIPESTATUS[0]}\"");
    EXPECT_EQ(r.out, "AAAAAAAA 2\n");
    EXPECT_EQ(read_file(path("epipe.err")),
              fatal("- input file: /dev/zero\n", "cannot write standard output: Broken pipe"));
}

TEST(Faults, InputThatChangesBetweenTheTwoPassesIsAFatalError) {
    SKIP_WITHOUT_INJECTOR();
    // In reads of 64 KiB: one for the "begin-" rule, seventeen to count
    // (sixteen and the end), then the writing pass, whose fourth read sees
    // the file changed.
    std::string text = model_encode(make_sample(750000, 13).bytes);
    ASSERT_EQ(text.size(), 1000000u);
    std::string in = file_with("changing.b64", text), log = path("changing.log");
    auto r = run_shell(with_fault("read:22:change") + "\"$KAVRO\" d " + in + " - > " + log + " 2>&1");
    EXPECT_EQ(r.status, 2);
    std::string got = read_file(log);
    std::string lines = banner + "- input file: " + in + "\n- input size  1000000\n- output size 750000\n";
    EXPECT_EQ(got.substr(0, lines.size()), lines);
    EXPECT_EQ(got.substr(got.size() - 45), "\nError: input file changed while it was read\n");
}

// Converting a file onto itself: nothing but success may touch the original,
// and nothing is left beside it.
TEST(InPlace, TheOriginalSurvivesEveryFailure) {
    SKIP_WITHOUT_INJECTOR();
    std::string bytes = make_sample(900000, 14).bytes, text = model_encode(bytes);
    struct Case {
        std::string mode, original, limit, fault;
        int status;
        bool leaves_nothing;
    } cases[] = {
        {"e", bytes, "", "write:2:SIGINT", 128 + SIGINT, true},
        {"d", text, "", "write:2:SIGINT", 128 + SIGINT, true},
        {"e", bytes, "", "write:2:SIGKILL", 128 + SIGKILL, unnamed_temporaries},
        {"d", text, "", "write:2:SIGKILL", 128 + SIGKILL, unnamed_temporaries},
        {"e", bytes, "", "write:3:ENOSPC", 2, true},
        {"d", text, "", "write:2:EIO", 2, true},
        // A file size limit: the result is larger than the process may write.
        {"e", bytes, "ulimit -f 1000; ", "", 128 + SIGXFSZ, true},
        {"d", text, "ulimit -f 500; ", "", 128 + SIGXFSZ, true},
    };
    for (const auto &c : cases) {
        std::string dir = fresh_dir("in-place"), f = dir + "/f";
        write_file(f, c.original);
        std::string command = "(" + c.limit + (c.fault.empty() ? "" : with_fault(c.fault));
        for (const std::string &word : {std::string("\"$KAVRO\""), c.mode, f, f}) command += word + " ";
        command += ")";
        auto r = run_shell(command);
        EXPECT_EQ(r.status, c.status) << command;
        EXPECT_TRUE(read_file(f) == c.original) << command;
        if (c.leaves_nothing) {
            EXPECT_EQ(listing(dir), "f\n") << command;
        }
    }
}

// With an unnamed new file, a named one where that cannot be made, and the
// input held and overwritten where the directory takes no new file.
// Also for a name as long as a file system takes, whose new file's name
// must be shorter than its own plus a suffix.
TEST(InPlace, KeepsPermissionsAndFallsBackWhereNoNewFileCanBeMade) {
    SKIP_WITHOUT_INJECTOR();
    std::string bytes = make_sample(300000, 15).bytes, text = model_encode(bytes);
    for (const std::string &name : {std::string("f"), std::string(255, 'n')}) {
        for (const std::string &fault : {std::string(), with_fault("create:1:EACCES"), with_fault("create:0:EACCES")}) {
            std::string dir = fresh_dir("in-place-mode"), f = dir + "/";
            f += name;
            write_file(f, bytes);
            ASSERT_EQ(chmod(f.c_str(), 0640), 0);
            std::string command = fault;
            for (const std::string &word : {std::string("\"$KAVRO\" e"), f, f}) command += word + " ";
            auto r = run_shell(command);
            EXPECT_EQ(r.status, 0) << fault << name.size();
            EXPECT_EQ(r.err, progress(f, 300000, 400000, f));
            EXPECT_TRUE(read_file(f) == text) << fault;
            struct stat st;
            ASSERT_EQ(stat(f.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u) << fault;
            EXPECT_EQ(listing(dir), name + "\n");
        }
    }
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
}

// Where the output is overwritten in place (its directory takes no new
// file, or standard output is opened on the input), a failed write puts the
// held original back; where even that fails, the original is kept in a
// file of its own that the error names.
TEST(InPlace, AFailedOverwritePutsTheOriginalBack) {
    SKIP_WITHOUT_INJECTOR();
    std::string bytes = make_sample(300000, 19).bytes, text = model_encode(bytes);
    // No new file beside the output: the unnamed one where the system has
    // them, then the named one.
    const std::string no_new_file = unnamed_temporaries ? "create:1:EACCES,create:2:EACCES," : "create:1:EACCES,";
    struct Case {
        std::string fault, reason;
    } cases[] = {
        {"write:1:ENOSPC", "No space left on device; the original is put back"},
        {"write:3:ENOSPC", "No space left on device; the original is put back"},
        {"write:1:EIO", "Input/output error; the original is put back"},
        {"write:4:EIO", "Input/output error; the original is put back"},
        {"write:1:SIGXFSZ", "File too large; the original is put back"},
        {"write:3:SIGXFSZ", "File too large; the original is put back"},
        {"write:2:ENOSPC,write:3:EIO",
         "No space left on device; the original could not be put back "
         "(Input/output error) and is kept in "},
    };
    std::string dir = fresh_dir("overwrite"), f = dir + "/f", tmp = fresh_dir("overwrite-tmp");
    for (const auto &c : cases) {
        for (const std::string mode : {"e", "d"}) {
            for (bool over_stdout : {false, true}) {
                const std::string &original = mode == "e" ? bytes : text;
                write_file(f, original);
                std::string command =
                    joined({"TMPDIR=", tmp, " ", with_fault((over_stdout ? "" : no_new_file) + c.fault), "\"$KAVRO\" ",
                            mode, " ", f, over_stdout ? " - 1<>" : " ", f});
                auto r = run_shell(command);
                EXPECT_EQ(r.status, 2) << command;
                std::string reason = "Error: cannot write " + (over_stdout ? "standard output" : f) + ": " + c.reason;
                size_t at = r.err.find(reason);
                EXPECT_NE(at, std::string::npos) << command << "\n" << r.err;
                if (c.reason.find("kept in") == std::string::npos) {
                    EXPECT_TRUE(read_file(f) == original) << command;
                } else if (at != std::string::npos) {
                    // Beside the output where its directory takes a file, else in TMPDIR.
                    std::string kept = r.err.substr(at + reason.size());
                    kept.pop_back();
                    EXPECT_EQ(kept.rfind((over_stdout ? tmp + "/kavro" : f) + ".kavro-original-", 0), 0u) << kept;
                    EXPECT_TRUE(read_file(kept) == original) << command;
                    unlink(kept.c_str());
                }
                EXPECT_EQ(listing(dir), "f\n") << command;
            }
        }
    }
    // An interrupt, at the first write or as the last piece goes out, stops
    // the run, which puts the original back before it ends by the signal.
    // A file size limit that the result passes, and one that the original
    // passes too (only what the writes reached is written again). An input
    // read from standard input partway into its file, whose start the
    // output overwrites too.
    struct Tail {
        std::string before, fault, mode, input;
        int status;
        std::string reason;
    } tails[] = {
        {"", "write:1:SIGINT", "d", f, 128 + SIGINT, "stopped by a signal; the original is put back"},
        {"", "write:7:SIGINT", "d", f, 128 + SIGINT, "stopped by a signal; the original is put back"},
        {"", "write:7:SIGINT", "e", f, 128 + SIGINT, "stopped by a signal; the original is put back"},
        {"ulimit -f 350; ", "", "e", f, 2, "File too large; the original is put back"},
        {"ulimit -f 100; ", "", "e", f, 2, "File too large; the original is put back"},
        {"ulimit -f 100; ", "", "d", f, 2, "File too large; the original is put back"},
        {"dd bs=1000 count=1 of=/dev/null 2>/dev/null; ", "write:3:EIO", "e", "-", 2,
         "Input/output error; the original is put back"},
    };
    for (const auto &c : tails) {
        for (const std::string to : {" ", " - 1<>"}) {
            const std::string &original = c.mode == "e" ? bytes : text;
            write_file(f, original);
            std::string faults = (to == " " ? no_new_file : "") + c.fault;
            std::string command =
                joined({"(", c.before, with_fault(faults), "\"$KAVRO\" ", c.mode, " ", c.input, to, f, ") < ", f});
            auto r = run_shell(command);
            EXPECT_EQ(r.status, c.status) << command;
            std::string reason = c.reason + "\n";
            EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), reason.size())), reason) << command;
            EXPECT_TRUE(read_file(f) == original) << command;
        }
    }
}

// A directory whose full name is longer than PATH_MAX, where realpath
// fails, still gets a new file beside the output, so that even a kill
// leaves the original.
TEST(InPlace, ADirectoryDeeperThanPathMaxStillTakesANewFile) {
    SKIP_WITHOUT_INJECTOR();
    SKIP_UNDER_EMULATOR("under qemu-user, realpath fails here with ENOENT, not ENAMETOOLONG");
    if (!unnamed_temporaries) GTEST_SKIP() << "a named new file is left behind by SIGKILL";
    std::string dir = fresh_dir("deep");
    auto r =
        run_shell("cd " + dir + " && d=$(printf 'd%.0s' $(seq 200)) && for i in $(seq 22); do mkdir $d && cd $d; done" +
                  " && head -c 70000 /dev/urandom > f && cp f o && (" + with_fault("write:2:SIGKILL") +
                  "\"$KAVRO\" e f f 2>/dev/null; echo status $?) && cmp f o && ls");
    EXPECT_EQ(r.out, "status 137\nf\no\n");
    run_shell("rm -rf " + dir);
}

TEST(InPlace, AFileThatMayNotBeWrittenIsRefusedAsBefore) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    std::string dir = fresh_dir("read-only"), f = dir + "/f";
    write_file(f, "Hello");
    ASSERT_EQ(chmod(f.c_str(), 0444), 0);
    auto r = run_kavro({"kv", "e", f, f});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fatal("- input file: " + f + "\n- input size  5\n- output size 8\n- output file: " + f + "\n",
                           "Permission denied"));
    EXPECT_EQ(read_file(f), "Hello");
}

TEST(InPlace, StandardOutputOverTheInputIsCutToTheResult) {
    sample s = make_sample(600000, 16);
    std::string f = file_with("over.b64", s.text);
    auto r = run_shell("\"$KAVRO\" d " + f + " - 1<>" + f);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(f) == s.bytes);
}

// The size lines of a run over f, up to its output file.
std::string lines_over(const std::string &f, size_t in_size, size_t out_size) {
    return "- input file: " + f + "\n- input size  " + std::to_string(in_size) + "\n- output size " +
           std::to_string(out_size) + "\n- output file: " + f + "\n";
}

// A command line: the words with a space between them.
std::string command_line(const std::vector<std::string> &words) {
    std::string line;
    for (const std::string &w : words) {
        if (!line.empty()) line += ' ';
        line += w;
    }
    return line;
}

std::string not_replaced(const std::string &f, const std::string &why) {
    return "cannot replace " + f + ": " + why + "; the original is kept";
}

// The new file takes the old one's extended attributes: text, bytes with a
// NUL, an empty value and a long one.
TEST(InPlace, KeepsExtendedAttributes) {
#ifndef KAVRO_HAVE_XATTR
    GTEST_SKIP() << "built without extended attributes";
#else
    std::string bytes = make_sample(300000, 18).bytes, text = model_encode(bytes);
    const std::pair<std::string, std::string> attrs[] = {
        {"user.kavro.note", "kept"},
        {"user.kavro.bytes", std::string("\0\xff\n", 3)},
        {"user.kavro.empty", ""},
        {"user.kavro.long", std::string(1500, 'x')},
    };
    struct Case {
        std::string mode, before, after;
    } cases[] = {{"e", bytes, text}, {"d", text, bytes}};
    for (const auto &c : cases) {
        std::string dir = fresh_dir("xattr"), f = dir + "/f";
        write_file(f, c.before);
        for (const auto &[name, value] : attrs)
            if (setxattr(f.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
                GTEST_SKIP() << "the temporary directory takes no user.* attributes: " << std::strerror(errno);
        auto r = run_kavro({"kv", c.mode, f, f});
        EXPECT_EQ(r.status, 0) << c.mode;
        EXPECT_EQ(r.err, progress(f, static_cast<long>(c.before.size()), static_cast<long>(c.after.size()), f));
        EXPECT_TRUE(read_file(f) == c.after) << c.mode;
        for (const auto &[name, value] : attrs) {
            char got[4096];
            ssize_t n = getxattr(f.c_str(), name.c_str(), got, sizeof got);
            EXPECT_EQ(
                n < 0 ? std::string("missing: ") + std::strerror(errno) : std::string(got, static_cast<size_t>(n)),
                value)
                << c.mode << " " << name;
        }
        EXPECT_EQ(listing(dir), "f\n");
    }
#endif
}

// A file mounted over the output is a mount point, which no rename can
// replace: that is seen before converting, and the file is overwritten in
// place instead. Mounted from the same file system, only the mount ids tell.
TEST(InPlace, AFileMountedOverTheOutputIsOverwrittenInPlace) {
    SKIP_UNDER_EMULATOR("the emulator does not pass on statx's mount id");
    if (run_shell("unshare -m true").status != 0) GTEST_SKIP() << "no mount namespace here (unshare -m needs root)";
    std::string bytes = make_sample(300000, 19).bytes, text = model_encode(bytes);
    struct Case {
        bool other_file_system;
    } cases[] = {{false}, {true}};
    for (const auto &c : cases) {
        std::string dir = fresh_dir("mounted"), f = dir + "/f", from = dir + "/from", source = from + "/source";
        write_file(f, "under the mount");
        write_file(dir + "/bytes", bytes);
        ASSERT_EQ(mkdir(from.c_str(), 0700), 0);
        // The mounted file is read before the namespace, and its tmpfs, ends.
        std::string script = command_line({c.other_file_system ? "mount -t tmpfs none " + from + " &&" : "", "cp",
                                           dir + "/bytes", source, "&& mount --bind", source, f, "&& \"$KAVRO\" e", f,
                                           f, "; status=$?; cat", source, "; exit $status"});
        auto r = run_shell("unshare -m sh -c '" + script + "'");
        std::string where = c.other_file_system ? "from another file system" : "from the same file system";
        if (c.other_file_system || mount_ids) {
            EXPECT_EQ(r.status, 0) << where;
            EXPECT_EQ(r.err, progress(f, 300000, 400000, f)) << where;
            EXPECT_TRUE(r.out == text) << where;
        } else {
            // Unseen, it fails at the rename.
            EXPECT_EQ(r.status, 2) << where;
            EXPECT_EQ(r.err, fatal(lines_over(f, 300000, 400000), not_replaced(f, "Device or resource busy")));
            EXPECT_TRUE(r.out == bytes) << where;
        }
        EXPECT_EQ(read_file(f), "under the mount") << where;
        EXPECT_EQ(listing(dir), "bytes\nf\nfrom\n") << where;
    }
}

// The new file is made durable, then renamed over the old one. Where either
// fails, the run says that the original is kept, as it is, with nothing
// beside it. The directory's fsync after the rename fails nothing: the
// result is in place by then.
TEST(InPlace, AReplacementThatCannotBePutInPlaceSaysTheOriginalIsKept) {
    SKIP_WITHOUT_INJECTOR();
    std::string bytes = make_sample(300000, 20).bytes, text = model_encode(bytes);
    // A named new file: where unnamed ones are tried first, that one is refused.
    std::string named = unnamed_temporaries ? "create:1:EACCES," : "";
    struct Case {
        std::string mode, fault, why;  // no reason: the run succeeds
    } cases[] = {
        {"e", "rename:1:EBUSY", "Device or resource busy"},
        {"d", "rename:1:EBUSY", "Device or resource busy"},
        {"e", named + "rename:1:EBUSY", "Device or resource busy"},
        {"d", "fsync:1:EIO", "Input/output error"},
        {"e", "fsync:2:EIO", ""},
    };
    for (const auto &c : cases) {
        std::string dir = fresh_dir("not-renamed"), f = dir + "/f";
        const std::string &before = c.mode == "e" ? bytes : text, &after = c.mode == "e" ? text : bytes;
        write_file(f, before);
        auto r = run_shell(command_line({with_fault(c.fault) + "\"$KAVRO\"", c.mode, f, f}));
        if (c.why.empty()) {
            EXPECT_EQ(r.status, 0) << c.fault;
            EXPECT_EQ(r.err, progress(f, static_cast<long>(before.size()), static_cast<long>(after.size()), f));
            EXPECT_TRUE(read_file(f) == after) << c.fault;
        } else {
            EXPECT_EQ(r.status, 2) << c.fault;
            EXPECT_EQ(r.err, fatal(lines_over(f, before.size(), after.size()), not_replaced(f, c.why))) << c.fault;
            EXPECT_TRUE(read_file(f) == before) << c.fault;
        }
        EXPECT_EQ(listing(dir), "f\n") << c.fault;
    }
}

// Signals at the last steps of a run over its own input: between naming
// the new file and renaming it, nothing may be left beside the output; once
// an overwrite in place is complete, an interrupt noted as the file is cut
// to the result no longer undoes it. An append-only file that a run
// appends to needs no cut at all. A failed write of a new file says that
// the original is kept.
TEST(InPlace, TheLastStepsKeepTheirPromises) {
    SKIP_WITHOUT_INJECTOR();
    std::string bytes = make_sample(100000, 21).bytes, text = model_encode(bytes);
    std::string no_new_file = unnamed_temporaries ? "create:1:EACCES,create:2:EACCES," : "create:1:EACCES,";
    std::string dir = fresh_dir("last-steps"), f = dir + "/f";
    struct Case {
        std::string fault, output;
        int status;
        std::string after, err;
    } cases[] = {
        {"rename:1:SIGINT", f, 128 + SIGINT, text, ""},
        {no_new_file + "truncate:1:SIGINT", f, 0, text, progress(f, 100000, 133336, f)},
        {"write:2:ENOSPC", f, 2, bytes,
         fatal(lines_over(f, 100000, 133336), "cannot write " + f + ": No space left on device; the original is kept")},
    };
    for (const auto &c : cases) {
        write_file(f, bytes);
        auto r = run_shell(command_line({with_fault(c.fault) + "\"$KAVRO\" e", f, c.output}));
        EXPECT_EQ(r.status, c.status) << c.fault;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.fault;
        }
        EXPECT_TRUE(read_file(f) == c.after) << c.fault;
        EXPECT_EQ(listing(dir), "f\n") << c.fault;
    }
    write_file(f, bytes);
    if (run_shell("chattr +a " + f).status != 0) GTEST_SKIP() << "the file system has no append-only files";
    auto r = run_shell("\"$KAVRO\" e " + f + " - >> " + f);
    run_shell("chattr -a " + f);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, progress(f, 100000, 133336, "stdout"));
    EXPECT_TRUE(read_file(f) == bytes + text);
}

}  // namespace
