// SPDX-License-Identifier: MIT
// The process tests of conversions in place.
//
// The process tests of conversions in place: an output that is its own
// input keeps the original through every failure, through links, mounts,
// permissions, attributes and signals.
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

#include "common.h"
#include "model.h"
#include "process.h"

namespace {

TEST(InPlace, OutputOverInputKeepsTheResult) {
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

// A symbolic link named as the output stays a link and its target gets the
// result; a hard link named as the output gets the result under that name,
// and the input's other names keep the original.
TEST(InPlace, OutputOverInputThroughLinks) {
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
    SKIP_ON_WINDOWS("no shell opens a file as `1<>f` does");
    r = run_shell("\"$KAVRO\" e " + in + " - 1<>" + in);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(in) == encoded);
}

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
#ifdef KAVRO_HAVE_XATTR
constexpr bool xattrs = true;
#else
constexpr bool xattrs = false;
#endif

// The names in a directory, sorted.
std::string listing(const std::string &dir) { return run_shell("ls -A " + dir).out; }

std::string fresh_dir(const std::string &name) {
    std::string dir = path(name);
    run_shell("rm -rf " + dir + " && mkdir " + dir);
    return dir;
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
        // A file size limit: the result is larger than the process may
        // write, which fails the write, and the run says so.
        {"e", bytes, "ulimit -f 1000; ", "", 2, true},
        {"d", text, "ulimit -f 500; ", "", 2, true},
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
    // An interrupt, at the first write or as the last piece goes out (the
    // fourth, in pieces of 128 KiB), stops the run, which puts the original
    // back before it ends by the signal.
    // A file size limit that the result passes, and one that the original
    // passes too (only what the writes reached is written again). An input
    // read from standard input partway into its file, whose start the
    // output overwrites too.
    struct Tail {
        std::string before, fault, mode, input;
        int status;
        std::string reason;
        // qemu-user keeps real-time signals of its own and maps the
        // program's others onto other numbers.
        bool emulated = true;
    } tails[] = {
        {"", "write:1:SIGINT", "d", f, 128 + SIGINT, "stopped by a signal; the original is put back"},
        {"", "write:4:SIGINT", "d", f, 128 + SIGINT, "stopped by a signal; the original is put back"},
        {"", "write:4:SIGINT", "e", f, 128 + SIGINT, "stopped by a signal; the original is put back"},
        // Every signal that ends a process by default, not only interrupts.
        {"", "write:2:SIGPIPE", "d", f, 128 + SIGPIPE, "stopped by a signal; the original is put back"},
        {"", "write:3:SIGUSR1", "e", f, 128 + SIGUSR1, "stopped by a signal; the original is put back"},
        {"", "write:4:SIGALRM", "d", f, 128 + SIGALRM, "stopped by a signal; the original is put back"},
        {"", "write:1:SIGXCPU", "e", f, 128 + SIGXCPU, "stopped by a signal; the original is put back"},
        {"", "write:2:SIGIO", "d", f, 128 + SIGIO, "stopped by a signal; the original is put back"},
        {"", "write:2:SIGPWR", "e", f, 128 + SIGPWR, "stopped by a signal; the original is put back"},
        {"", "write:3:SIGRTMIN", "d", f, 128 + SIGRTMIN, "stopped by a signal; the original is put back", false},
        {"", "write:3:SIGRTMAX", "e", f, 128 + SIGRTMAX, "stopped by a signal; the original is put back", false},
        // On the line before the data, which a reader of standard error
        // that has gone would bring.
        {"", "write@2:3:SIGPIPE", "d", f, 128 + SIGPIPE, "stopped by a signal; the original is put back"},
        {"", "write@2:3:SIGPIPE", "e", f, 128 + SIGPIPE, "stopped by a signal; the original is put back"},
        // A signal noted before a failure ends the run once the failure is told.
        {"", "read:1:SIGTERM,read:2:EIO", "d", f, 128 + SIGTERM, "Input/output error"},
        {"ulimit -f 350; ", "", "e", f, 2, "File too large; the original is put back"},
        {"ulimit -f 100; ", "", "e", f, 2, "File too large; the original is put back"},
        {"ulimit -f 100; ", "", "d", f, 2, "File too large; the original is put back"},
        {"dd bs=1000 count=1 of=/dev/null 2>/dev/null; ", "write:3:EIO", "e", "-", 2,
         "Input/output error; the original is put back"},
    };
    for (const auto &c : tails) {
        if (!c.emulated && under_emulator()) continue;
        for (const std::string to : {" ", " - 1<>"}) {
            const std::string &original = c.mode == "e" ? bytes : text;
            write_file(f, original);
            std::string faults = (to == " " ? no_new_file : "") + c.fault;
            // Apart from what the shell says of a signal.
            std::string err = dir + "-err";
            std::string command = joined(
                {"(", c.before, with_fault(faults), "\"$KAVRO\" ", c.mode, " ", c.input, to, f, " 2>", err, ") < ", f});
            auto r = run_shell(command);
            EXPECT_EQ(r.status, c.status) << command;
            std::string reason = c.reason + "\n";
            r.err = read_file(err);
            EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), reason.size())), reason) << command;
            EXPECT_TRUE(read_file(f) == original) << command;
        }
    }
    // A named output whose close fails after its cut to a shorter result:
    // the original goes back whole, past the cut too. Its close comes after
    // those of the directory that took no new file and, where attributes
    // are kept, of the file read for them.
    const std::string output_close = "close:" + std::to_string(xattrs ? 3 : 2) + ":EIO";
    for (const std::string mode : {"d", "e"}) {
        const std::string &original = mode == "e" ? bytes : text;
        write_file(f, original);
        std::string command = joined({with_fault(no_new_file + output_close), "\"$KAVRO\" ", mode, " ", f, " ", f});
        auto r = run_shell(command);
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_NE(r.err.find("Error: cannot write " + f + ": Input/output error; the original is put back\n"),
                  std::string::npos)
            << command << "\n"
            << r.err;
        EXPECT_TRUE(read_file(f) == original) << command;
    }
    // A standard error whose reader has gone from the start: every line
    // fails with EPIPE, and the run ends by SIGPIPE with the file whole.
    for (const std::string mode : {"e", "d"}) {
        for (const std::string to : {" ", " - 1<>"}) {
            const std::string &original = mode == "e" ? bytes : text;
            write_file(f, original);
            std::string pipe = dir + "/gone";
            std::string command = joined({"rm -f ", pipe, "; mkfifo ", pipe, " && exec 3<>", pipe, " 4>", pipe,
                                          " 3<&-; ", with_fault(to == " " ? no_new_file : ""), "\"$KAVRO\" ", mode, " ",
                                          f, to, f, " 2>&4; echo $?; rm ", pipe});
            auto r = run_shell(command);
            EXPECT_EQ(r.out, std::to_string(128 + SIGPIPE) + "\n") << command;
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
    SKIP_ON_WINDOWS("no shell opens a file as `1<>f` does");
    sample s = make_sample(600000, 16);
    std::string f = file_with("over.b64", s.text);
    auto r = run_shell("\"$KAVRO\" d " + f + " - 1<>" + f);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(f) == s.bytes);
}

// Standard output and standard error both opened on the input: the lines
// that come before the data must not be read as the input, so the file ends
// as the lines, the result of the original and "- done".
TEST(InPlace, StandardOutputAndErrorOverTheInputKeepTheInput) {
    SKIP_ON_WINDOWS("no shell opens a file as `1<>f` does");
    sample s = make_sample(300000, 17);
    const std::string encoded = model_encode(s.bytes);
    struct {
        const char *mode;
        const std::string &in, &out;
    } cases[] = {{"e", s.bytes, encoded}, {"d", encoded, s.bytes}};
    for (const auto &c : cases) {
        std::string f = file_with("both-over", c.in);
        auto r = run_shell(joined({"\"$KAVRO\" ", c.mode, " ", f, " - 1<>", f, " 2>&1"}));
        EXPECT_EQ(r.status, 0) << c.mode;
        std::string lines = progress(f, static_cast<long>(c.in.size()), static_cast<long>(c.out.size()), "stdout");
        const size_t done = lines.size() - std::string("- done\n").size();
        EXPECT_TRUE(read_file(f) == lines.substr(0, done) + c.out + lines.substr(done)) << c.mode;
    }
    // A run that fails leaves the original byte for byte: the lines that
    // went in before are undone with it, and the message, which could only
    // land inside it, is not written. Held in a file, the input is read
    // again at an offset: the header's look, then the counting pass.
    SKIP_WITHOUT_INJECTOR();
    sample big = make_sample(7 << 20, 18);
    const std::string big_text = model_encode(big.bytes);
    struct Failure {
        const char *mode, *fault;
        int status;
    } failures[] = {
        {"d", "pread:1:SIGTERM", 128 + SIGTERM}, {"d", "pread:5:SIGTERM", 128 + SIGTERM},
        {"d", "write:20:SIGINT", 128 + SIGINT},  {"d", "write:20:EIO", 2},
        {"e", "write:20:SIGINT", 128 + SIGINT},  {"e", "write:20:EIO", 2},
    };
    for (const auto &c : failures) {
        const std::string &original = c.mode[0] == 'e' ? big.bytes : big_text;
        std::string f = file_with("both-over", original);
        auto r = run_shell(joined({with_fault(c.fault), "\"$KAVRO\" ", c.mode, " ", f, " - 1<>", f, " 2>&1"}));
        EXPECT_EQ(r.status, c.status) << c.fault;
        EXPECT_TRUE(read_file(f) == original) << c.mode << " " << c.fault;
    }
}

// Standard error alone opened on the input, over its start or after its
// end: the lines wait until the input is held, so the output gets the
// result of the original, and the file then holds the lines as its
// redirection puts them.
TEST(InPlace, StandardErrorOnTheInputLeavesTheOriginalToConvert) {
    SKIP_ON_WINDOWS("no shell opens a file as `2<>f` does");
    sample s = make_sample(300000, 19);
    const std::string encoded = model_encode(s.bytes), out = path("err-over.out");
    struct {
        const char *mode, *input, *redirect;
        bool appends;
    } shapes[] = {{"e", "f", " 2<>", false},
                  {"d", "f", " 2<>", false},
                  {"e", "f", " 2>>", true},
                  {"d", "- <f", " 2>>", true},
                  {"e", "- <f", " 2<>", false}};
    for (const auto &c : shapes) {
        const bool encode = c.mode[0] == 'e';
        const std::string &in = encode ? s.bytes : encoded, &result = encode ? encoded : s.bytes;
        std::string f = file_with("err-over", in), input = c.input;
        input.replace(input.size() - 1, 1, f);
        auto r = run_shell(joined({"\"$KAVRO\" ", c.mode, " ", input, " ", out, c.redirect, f}));
        EXPECT_EQ(r.status, 0) << c.mode << c.input << c.redirect;
        EXPECT_TRUE(read_file(out) == result) << c.mode << c.input << c.redirect;
        std::string lines = progress(input[0] == '-' ? "stdin" : f, static_cast<long>(in.size()),
                                     static_cast<long>(result.size()), out);
        EXPECT_TRUE(read_file(f) == (c.appends ? in + lines : lines + in.substr(lines.size())))
            << c.mode << c.input << c.redirect;
    }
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
        {"rename:1:SIGINT", f, 0, text, progress(f, 100000, 133336, f)},
        // Once the result is in place, the closes and "- done" that follow
        // cannot make the run a failure.
        {"close:0:SIGTERM", f, 0, text, progress(f, 100000, 133336, f)},
        {"write@2:6:SIGTERM", f, 0, text, progress(f, 100000, 133336, f)},
        {no_new_file + "write@2:6:SIGTERM", f, 0, text, progress(f, 100000, 133336, f)},
        {"close:0:SIGTERM", "- 1<>" + f, 0, text, progress(f, 100000, 133336, "stdout")},
        {"write@2:6:SIGHUP", "- 1<>" + f, 0, text, progress(f, 100000, 133336, "stdout")},
        // Once the last piece is written, a reader of standard error that
        // has gone no longer undoes the result.
        {no_new_file + "write@2:4:SIGPIPE", f, 0, text, progress(f, 100000, 133336, f)},
        {"write@2:4:SIGPIPE", "- 1<>" + f, 0, text, progress(f, 100000, 133336, "stdout")},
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
