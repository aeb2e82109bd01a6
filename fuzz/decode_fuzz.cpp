// Decoding through every kernel this CPU supports, and the modelled AVX-512
// one, after the model's "begin-" rule, against the tests' slow
// character-by-character model.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/kernel.h"
#include "split.h"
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
        uint8_t *out = base64_decode_with(kern, start, len, &n);
        if (out == nullptr || n != expected.size() || std::memcmp(out, expected.data(), n) != 0 || out[n] != 0) {
            std::fprintf(stderr, "kernel %s differs from the model\n", name.c_str());
            std::abort();
        }
        std::free(out);

        // The same text in pieces, each into exactly the room it is given,
        // then in place: each piece decoded over itself, in a buffer as long
        // as the piece or its room, whichever is more.
        std::vector<size_t> cuts = split_points(start, len);
        cuts.push_back(len);
        for (bool in_place : {false, true}) {
            kavro_decoder d{};
            std::string pieces;
            size_t from = 0;
            for (size_t to : cuts) {
                const size_t n_piece = to - from, room = kavro_decode_room(n_piece);
                std::vector<uint8_t> buf(in_place ? std::max(room, n_piece) : room);
                const uint8_t *in = start + from;
                if (in_place && n_piece > 0) in = static_cast<const uint8_t *>(std::memcpy(buf.data(), in, n_piece));
                size_t got = base64_decode_chunk_with(kern, &d, in, n_piece, buf.data());
                pieces.append(reinterpret_cast<const char *>(buf.data()), got);
                from = to;
            }
            std::vector<uint8_t> room(kavro_decode_room(0));
            pieces.append(reinterpret_cast<const char *>(room.data()), kavro_decode_finish(&d, room.data()));
            if (pieces != expected) {
                std::fprintf(stderr, "kernel %s: decoding in pieces%s differs from the model\n", name.c_str(),
                             in_place ? " in place" : "");
                std::abort();
            }
        }
    }
    return 0;
}
