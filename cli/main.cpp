// The entry point and the run sequence: banner, arguments, load, convert,
// write or dump, done.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "../codec/base64.h"
#include "../codec/buffer.h"
#include "dump.h"
#include "header.h"
#include "load.h"
#include "std_err.h"
#include "std_fds.h"
#include "write_all.h"

namespace {

constexpr char banner[] =
    "\nKAVRO 0.2.2\n"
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

void write_output(const char *name, const uint8_t *data, int64_t len) {
    bool to_stdout = std::strcmp(name, "-") == 0;
    std::fprintf(stderr, "- output file: %s\n", to_stdout ? "stdout" : name);
    int fd = to_stdout ? STDOUT_FILENO : open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) std_err();
    if (!write_all(fd, data, static_cast<size_t>(len))) std_err();
    if (!to_stdout && close(fd) != 0) std_err();
}

int run(int argc, char **argv) {
    std::fputs(banner, stderr);
    if (argc < 3) {
        // Started without a name (no argument vector, or an empty argv[0]).
        bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
        std::printf(usage, named ? argv[0] : "kavro");
        if (std::fflush(stdout) != 0) std_err();
        return 0;
    }
    const char *mode_arg = argv[1];
    int mode = std::tolower(static_cast<unsigned char>(mode_arg[0]));
    if (std::strlen(mode_arg) != 1 || (mode != 'd' && mode != 'e')) {
        std::fputs(bad_mode, stderr);
        return 1;
    }
    const char *input_name = argv[2];
    const char *output_name = argc >= 4 ? argv[3] : nullptr;

    int64_t len = 0;
    uint8_t *input;
    if (std::strcmp(input_name, "-") == 0) {
        std::fprintf(stderr, "- input file: %s\n", "stdin");
        input = incremental_fread(STDIN_FILENO, &len);
    } else {
        std::fprintf(stderr, "- input file: %s\n", input_name);
        input = fdload(input_name, &len);
    }

    const uint8_t *start = input;
    if (mode == 'd') skip_begin_line(&start, &len);
    std::fprintf(stderr, "- input size  %" PRId64 "\n", len);
    auto *output = mode == 'e' ? reinterpret_cast<uint8_t *>(base64_encode(start, &len)) : base64_decode(start, &len);
    if (output == nullptr) {
        errno = ENOMEM;
        std_err();
    }
    std::fprintf(stderr, "- output size %" PRId64 "\n", len);

    if (output_name != nullptr)
        write_output(output_name, output, len);
    else if (!show_dump(output, len, STDOUT_FILENO))
        std_err();

    buffer_free(input);
    buffer_free(output);
    std::fputs("- done\n", stderr);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    guard_std_fds();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        std_err();
    }
}
