// The hex dump through every kernel this CPU supports, whole and in pieces,
// against the tests' model of its format.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/kernel.h"
#include "split.h"
#include "tests/model.h"

namespace {

// Formats data up to the last cut, cut at each, each piece into exactly
// its room.
std::string dump_in_pieces(const kernel &k, const uint8_t *data, const std::vector<size_t> &cuts) {
    kavro_dump d{};
    std::string out;
    size_t from = 0;
    for (size_t to : cuts) {
        std::vector<char> room(kavro_dump_room(to - from));
        out.append(room.data(), dump_format_with(k, &d, data + from, to - from, room.data()));
        from = to;
    }
    std::vector<char> room(KAVRO_DUMP_FINISH_ROOM);
    return out.append(room.data(), kavro_dump_finish(&d, room.data()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string expected = model_dump(std::string(reinterpret_cast<const char *>(data), size));
    std::vector<size_t> cuts = split_points(data, size);
    cuts.push_back(size);
    for (size_t k = 0; k < kernel_count; k++) {
        if (!kernels[k]->supported()) continue;
        if (dump_in_pieces(*kernels[k], data, {size}) != expected ||
            dump_in_pieces(*kernels[k], data, cuts) != expected) {
            std::fprintf(stderr, "kernel %s: the dump differs from the model\n", kernels[k]->name);
            std::abort();
        }
    }
    return 0;
}
