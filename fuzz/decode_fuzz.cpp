// SPDX-License-Identifier: MIT
// Decoding through every kernel this CPU supports, and the modelled AVX-512
// one, after the model's "begin-" rule, against the tests' slow
// character-by-character model.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec_with.h"
#include "split.h"
#include "tests/in_pieces.h"
#include "tests/model.h"
#include "tests/tested_kernels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The tool's own "begin-" rule is checked by the run fuzzer; here the
    // model's decides what the kernels see.
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t skip = model_header(text);
    const uint8_t *start = data + skip;
    size_t len = size - skip;

    std::string expected = model_decode(text.substr(skip));
    for (size_t k = 0; k < tested_kernels().size(); k++) {
        const kernel &kern = *tested_kernels()[k];
        if (!kern.supported()) continue;
        const std::string name = tested_kernel_name(k);
        size_t n = 0;
        uint8_t *out = decode_with(kern, start, len, &n);
        if (out == nullptr || n != expected.size() || std::memcmp(out, expected.data(), n) != 0 || out[n] != 0) {
            std::fprintf(stderr, "kernel %s differs from the model\n", name.c_str());
            std::abort();
        }
        std::free(out);

        // The same text in pieces, each into exactly the room it is given,
        // then in place.
        const std::string_view rest(text.data() + skip, len);
        for (decode_where where : {decode_where::apart, decode_where::in_place}) {
            if (decode_in_pieces(kern, rest, split_points(start, len), where) != expected) {
                std::fprintf(stderr, "kernel %s: decoding in pieces%s differs from the model\n", name.c_str(),
                             where == decode_where::in_place ? " in place" : "");
                std::abort();
            }
        }
    }
    return 0;
}
