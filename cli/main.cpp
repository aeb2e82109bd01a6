// SPDX-License-Identifier: MIT
// The entry point: banner, arguments, then the conversion.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kavro/kavro.h>

#include "cli/base/fatal.h"
#include "cli/base/signals.h"
#include "cli/base/std_fds.h"
#include "cli/base/system.h"
#include "cli/run/run.h"

namespace {

constexpr char banner[] = "\nKAVRO " KAVRO_VERSION
                          "\n"
                          "by the kavro authors\n"
                          "e-mail: kavro@kavro.invalid\n"
                          "web:    https://kavro.invalid/\n"
                          "\n";

constexpr char usage[] =
    "\nUsage %s <d/e> <input_file> [output_file]\n\n"
    "d = base64 decoding    e = base64 encoding\n"
    "use - for stdin and stdout\n"
    "automatic hex dump if no output_file specified\n\n";

constexpr char bad_mode[] = "\nError: you must specify 'e' for encoding a file or 'd' for decoding it\n\n";

int tool_main(int argc, char **argv) {
    if (argc < 3) {
        std::fputs(banner, stderr);
        // Started without a name (no argument vector, or an empty argv[0]).
        bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
        std::printf(usage, named ? argv[0] : "kavro");
        if (std::fflush(stdout) != 0) exit_fatal_errno("write standard output");
        return 0;
    }
    const char *mode_arg = argv[1];
    int mode = std::tolower(static_cast<unsigned char>(mode_arg[0]));
    if (std::strlen(mode_arg) != 1 || (mode != 'd' && mode != 'e')) {
        std::fputs(banner, stderr);
        std::fputs(bad_mode, stderr);
        return 1;
    }
    // A kernel forced by a name that this CPU cannot run is refused: the
    // library would run the scalar one in its place, without a word.
    const char *forced = std::getenv("KAVRO_KERNEL");
    if (forced != nullptr && *forced != '\0' && std::strcmp(kavro_kernel(), forced) != 0) {
        std::fputs(banner, stderr);
        std::fprintf(stderr, "\nError: KAVRO_KERNEL names no kernel this CPU runs: %s\n", forced);
        return fatal_status;
    }
    const char *input_name = argv[2];
    const char *output_name = argc >= 4 ? argv[3] : nullptr;

    // The run writes the banner: into the input file, only once it is held.
    run_io io;
    io.banner = banner;
    run_outcome done = convert_run(mode == 'e', input_name, output_name, io);
    if (done.ok) return 0;
    if (!done.quiet) std::fprintf(stderr, "\nError: %s\n", done.reason);
    // Ends as the signal would have, now that the original is safe.
    if (done.signal != 0) signals_end_by(done.signal);
    std::exit(fatal_status);
}

}  // namespace

int main(int argc, char **argv) {
    guard_std_fds();
    return tool_main(argc, system_arguments(argc, argv));
}
