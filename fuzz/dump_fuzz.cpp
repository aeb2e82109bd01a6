// SPDX-License-Identifier: MIT
// The fuzzer of the hex dump.
//
// The hex dump through every kernel this CPU supports, whole and in pieces,
// against the tests' model of its format.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/codec_with.h"
#include "lib/kernel_table.h"
#include "split.h"
#include "tests/in_pieces.h"
#include "tests/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string expected = model_dump(bytes);
    std::vector<size_t> cuts = split_points(data, size);
    for (size_t k = 0; k < kernel_count; k++) {
        if (!kernels[k]->supported()) continue;
        if (dump_in_pieces(*kernels[k], bytes, {}) != expected ||
            dump_in_pieces(*kernels[k], bytes, cuts) != expected) {
            std::fprintf(stderr, "kernel %s: the dump differs from the model\n", kernels[k]->name);
            std::abort();
        }
    }
    return 0;
}
