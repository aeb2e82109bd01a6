// SPDX-License-Identifier: MIT
// The process tests of faults.
//
// The process tests of faults: every failure the run can meet (devices,
// descriptors, memory, injected reads and writes, signals) is fatal with
// its exact message, and leaves exactly what came before it.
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

#ifdef KAVRO_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

TEST(Faults, FullDeviceIsAFatalError) {
    SKIP_ON_WINDOWS("no device is always full");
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

// Past a file size limit a write fails, and the run says what failed,
// where the limit's signal would end it without a word.
TEST(Faults, AFileSizeLimitIsAFatalError) {
    SKIP_ON_WINDOWS("there is no file size limit");
    std::string in = file_with("limit.bin", std::string(300000, 'x')), out = path("limit.out");
    auto r = run_shell("ulimit -f 100; \"$KAVRO\" e " + in + " " + out);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fatal("- input file: " + in +
                               "\n- input size  300000\n- output size 400000\n- output file: " + out + "\n",
                           "cannot write " + out + ": File too large"));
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

    SKIP_ON_WINDOWS("a folder cannot be standard input");
    run_options opt;
    opt.stdin_path = dir;
    r = run_kavro({"kv", "e", "-", "-"}, opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fatal("- input file: stdin\n", "cannot read standard input: Is a directory"));
}

TEST(Faults, ClosedStandardStreams) {
    SKIP_ON_WINDOWS("wine gives a closed POSIX descriptor a handle of its own, which fails otherwise");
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
    SKIP_ON_WINDOWS("there is no SIGPIPE");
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

TEST(Faults, SizesAreWorkedOutWhenTheOutputFails) {
    SKIP_ON_WINDOWS("no device is always full");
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
    const size_t chunk = size_t{128} << 10;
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

// Every byte in order through the writing thread with one side slowed by
// the fault, at sizes at and around every multiple of the read size, with
// pieces that convert to nothing (an encode's last one or two bytes; a
// decode's 128 KiB of spaces).
void expect_every_byte_in_order(const std::string &fault) {
    const size_t take = size_t{96} << 10;  // encoding reads whole groups of a 128 KiB chunk
    std::string bytes = make_sample(6 * take + 2, 18).bytes, spaces(size_t{128} << 10, ' ');
    struct Case {
        std::string mode, input, output;
    };
    std::vector<Case> cases;
    // At twelve pieces the side that waits has found its spins running out,
    // and the run writes the rest for itself.
    for (size_t pieces : {3, 4, 5, 6, 12})
        for (size_t size : {pieces * take - 1, pieces * take, pieces * take + 1, pieces * take + 2}) {
            std::string part = bytes.substr(0, size);
            cases.push_back({"e", part, model_encode(part)});
        }
    // Decoding reads 128 KiB at a time: whole pieces of spaces between texts.
    for (size_t before : {4, 5, 6}) {
        std::string part = bytes.substr(0, before * take), text = model_encode(part);
        cases.push_back({"d", joined({text, spaces, spaces, text}), part + part});
        cases.push_back({"d", text + spaces + text.substr(0, 5), part + model_decode(text.substr(0, 5))});
    }
    std::string in = path("lag.in"), out = path("lag.out");
    for (const auto &c : cases) {
        write_file(in, c.input);
        for (const std::string &to : {" " + out, " - | cat > " + out}) {
            std::string command = joined({with_fault(fault), "\"$KAVRO\" ", c.mode, " ", in, to});
            auto r = run_shell(command);
            EXPECT_EQ(r.status, 0) << command;
            std::string got = read_file(out);
            EXPECT_TRUE(got == c.output) << c.mode << " " << c.input.size() << " bytes" << to << ": " << got.size()
                                         << " bytes, wanted " << c.output.size() << ", starting " << got.substr(0, 8);
        }
    }
}

// Every buffer the writer still holds must be left alone.
TEST(Faults, AWriterThatLagsGetsEveryByteInOrder) {
    SKIP_WITHOUT_INJECTOR();
    expect_every_byte_in_order("write:0:slow");
}

// The writer waits for every piece, longer than it watches for one, and
// sleeps until the run hands it over.
TEST(Faults, AWriterThatWaitsForTheRunGetsEveryByteInOrder) {
    SKIP_WITHOUT_INJECTOR();
    expect_every_byte_in_order("read:0:slow");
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
    SKIP_ON_WINDOWS("there is no SIGPIPE to ignore, and no /dev/zero");
    auto r = run_shell("trap '' PIPE; timeout 600 \"$KAVRO\" e /dev/zero - 2>" + path("epipe.err") +
                       " | head -c 8; echo \" ${PIPESTATUS[0]}\"");
    EXPECT_EQ(r.out, "AAAAAAAA 2\n");
    EXPECT_EQ(read_file(path("epipe.err")),
              fatal("- input file: /dev/zero\n", "cannot write standard output: Broken pipe"));
}

// A reader that goes away ends the run with the same message everywhere,
// Windows' closed pipe included.
TEST(Faults, LostReaderOfAFileEndsTheRunWithBrokenPipe) {
    std::string in = file_with("lost.raw", std::string(size_t{3} << 20, '\0'));
    auto r = run_shell("trap '' PIPE; \"$KAVRO\" e " + in + " - 2>" + path("lost.err") +
                       " | head -c 8; echo \" ${PIPESTATUS[0]}\"");
    EXPECT_EQ(r.out, "AAAAAAAA 2\n");
    EXPECT_EQ(read_file(path("lost.err")),
              fatal("- input file: " + in + "\n- input size  3145728\n", "cannot write standard output: Broken pipe"));
}

TEST(Faults, InputThatChangesBetweenTheTwoPassesIsAFatalError) {
    SKIP_WITHOUT_INJECTOR();
    // In reads of 128 KiB: one for the "begin-" rule, nine to count (eight
    // and the end), then the writing pass, whose fourth read sees the file
    // changed.
    std::string text = model_encode(make_sample(750000, 13).bytes);
    ASSERT_EQ(text.size(), 1000000u);
    std::string in = file_with("changing.b64", text), log = path("changing.log");
    auto r = run_shell(with_fault("read:14:change") + "\"$KAVRO\" d " + in + " - > " + log + " 2>&1");
    EXPECT_EQ(r.status, 2);
    std::string got = read_file(log);
    std::string lines = banner + "- input file: " + in + "\n- input size  1000000\n- output size 750000\n";
    EXPECT_EQ(got.substr(0, lines.size()), lines);
    EXPECT_EQ(got.substr(got.size() - 45), "\nError: input file changed while it was read\n");
}

}  // namespace
