// The fuzzer of the hex dump.
//
// The hex dump through every kernel this CPU supports, whole and in pieces,
// against the tests' model of its format.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/kernel.h"
#include "split.h"
#include "tests/in_pieces.h"
#include "tests/model.h"

namespace {

// Formats data cut at each of the cuts.
std::string dump_in_pieces(const kernel &k, const uint8_t *data, size_t size, const std::vector<size_t> &cuts) {
    kavro_dump d{};
    return in_pieces<char>(
        data, size, cuts, kavro_dump_room, KAVRO_DUMP_FINISH_ROOM,
        [&](const uint8_t *p, size_t n, char *out) { return dump_format_with(k, &d, p, n, out); },
        [&](char *out) { return kavro_dump_finish(&d, out); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string expected = model_dump(std::string(reinterpret_cast<const char *>(data), size));
    std::vector<size_t> cuts = split_points(data, size);
    for (size_t k = 0; k < kernel_count; k++) {
        if (!kernels[k]->supported()) continue;
        if (dump_in_pieces(*kernels[k], data, size, {}) != expected ||
            dump_in_pieces(*kernels[k], data, size, cuts) != expected) {
            std::fprintf(stderr, "kernel %s: the dump differs from the model\n", kernels[k]->name);
            std::abort();
        }
    }
    return 0;
}
