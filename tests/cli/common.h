// SPDX-License-Identifier: MIT
// What the process tests share.
//
// What the process tests share: the run of the real binary as a process,
// its exact standard output, standard error and exit status, and the
// skips where a build or a machine cannot take a test.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "model.h"
#include "process.h"

inline const std::string banner =
    "\nKAVRO " KAVRO_VERSION "\nby the kavro authors\ne-mail: kavro@kavro.invalid\nweb:    https://kavro.invalid/\n\n";

// Standard error of a complete run; an empty output name means the dump.
inline std::string progress(const std::string &in, long in_size, long out_size, const std::string &out = "") {
    std::string s = banner + "- input file: " + in + "\n- input size  " + std::to_string(in_size) + "\n- output size " +
                    std::to_string(out_size) + "\n";
    if (!out.empty()) s += "- output file: " + out + "\n";
    return s + "- done\n";
}

inline std::string path(const std::string &name) { return temp_dir() + "/" + name; }

// The parts one after the other, for commands and texts built in loops.
inline std::string joined(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view part : parts) s += part;
    return s;
}

inline std::string file_with(const std::string &name, const std::string &data) {
    write_file(path(name), data);
    return path(name);
}

// The name kavro is started under; valgrind passes on the real path instead.
#define SKIP_UNDER_VALGRIND(why) \
    if (under_valgrind()) GTEST_SKIP() << why
#define SKIP_UNDER_EMULATOR(why) \
    if (under_emulator()) GTEST_SKIP() << why
// kavro.exe under wine, where what POSIX alone has (FIFOs, `1<>f`,
// /dev/tty, signals, preloading) has no Windows meaning.
#ifdef KAVRO_WINDOWS
#define SKIP_ON_WINDOWS(why) GTEST_SKIP() << "on Windows: " << why
#else
#define SKIP_ON_WINDOWS(why) \
    do {                     \
    } while (false)
#endif

inline std::string fatal(const std::string &before, const std::string &reason) {
    return banner + before + "\nError: " + reason + "\n";
}

// Random bytes, their base64 in 76-column lines, and a "begin-" line first.
struct sample {
    std::string bytes, text;
};

inline sample make_sample(size_t n, unsigned seed) {
    sample s;
    s.bytes.resize(n);
    for (size_t i = 0; i < n; i++) s.bytes[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    std::string flat = model_encode(s.bytes);
    s.text = "begin-base64 644 sample\n";
    for (size_t i = 0; i < flat.size(); i += 76) s.text += flat.substr(i, 76) + "\n";
    return s;
}

// The project's fault injector, preloaded into kavro alone: the n-th read or
// write fails, moves a few bytes, or brings a signal. Under an emulator it is
// the emulated program's preload, not the emulator's or its wrapper's.
inline std::string with_fault(const std::string &fault) {
    std::string preload = under_emulator() ? " QEMU_SET_ENV=LD_PRELOAD=" : " LD_PRELOAD=";
    return "KAVRO_FAULT=" + fault + preload + KAVRO_FAULT_INJECT " ASAN_OPTIONS=verify_asan_link_order=0 ";
}

#ifdef KAVRO_STATIC_TOOL
constexpr bool static_tool = true;
#else
constexpr bool static_tool = false;
#endif

#define SKIP_WITHOUT_INJECTOR()                                                                   \
    SKIP_ON_WINDOWS("the injector is a preloaded library of this system's");                      \
    SKIP_UNDER_VALGRIND("the injector would disturb valgrind's own calls");                       \
    if (static_tool) GTEST_SKIP() << "kavro is linked statically here and cannot take a preload"; \
    do {                                                                                          \
    } while (false)
