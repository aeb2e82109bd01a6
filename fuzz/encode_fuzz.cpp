// SPDX-License-Identifier: MIT
// The fuzzer of encoding.
//
// Encoding through every kernel this CPU supports, and the modelled AVX-512
// one, against a slow model, and decoding the result back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/codec_with.h"
#include "split.h"
#include "tests/in_pieces.h"
#include "tests/model.h"
#include "tests/tested_kernels.h"

namespace {

// Aborting makes the fuzzer report the current input as a crash; the message first tells which
// kernel and step failed.
void check(bool ok, const char *what, const char *kernel) {
    if (ok) return;
    std::fprintf(stderr, "kernel %s: %s\n", kernel, what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string expected = model_encode(std::string(reinterpret_cast<const char *>(data), size));
    for (size_t k = 0; k < tested_kernels().size(); k++) {
        const kernel &kern = *tested_kernels()[k];
        if (!kern.supported()) continue;
        const std::string name = tested_kernel_name(k);
        size_t n = 0;
        char *text = encode_with(kern, data, size, &n);
        check(text != nullptr && n == expected.size() && std::memcmp(text, expected.data(), n) == 0 && text[n] == 0,
              "encoding differs from the model", name.c_str());
        uint8_t *back = decode_with(kern, text, n, &n);
        check(back != nullptr && n == size && std::memcmp(back, data, size) == 0,
              "decoding the encoding does not give the input back", name.c_str());
        std::free(text);
        std::free(back);

        // The same bytes in pieces.
        const std::string pieces =
            encode_in_pieces(kern, {reinterpret_cast<const char *>(data), size}, split_points(data, size));
        check(pieces == expected, "encoding in pieces differs from the model", name.c_str());
    }
    return 0;
}
