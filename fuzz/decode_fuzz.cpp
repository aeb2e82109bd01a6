// Decoding through every kernel this CPU supports, after the model's
// "begin-" rule, against a slow character-by-character model written here.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/kernel.h"
#include "split.h"

namespace {

int model_digit(int c) {
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (c == '-' || c == '[') return 62;
    if (c == ']' || c == '_') return 63;
    for (int i = 0; i < 64; i++)
        if (alphabet[i] == c) return i;
    return 0;
}

bool model_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string model_decode(const uint8_t *p, size_t n) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    size_t i = 0;
    while (i < n) {
        int c = p[i];
        if (c == '=' || c == '_') break;
        if (c == '%') {
            size_t j = i + 1;
            while (j < n && model_space(p[j])) j++;
            size_t end = j + 2 < n ? j + 2 : n;
            std::string field(reinterpret_cast<const char *>(p + i + 1), end - (i + 1));
            unsigned v;
            if (std::sscanf(field.c_str(), "%02x", &v) != 1) break;
            c = static_cast<int>(v);
            i += 3;
        } else {
            i++;
        }
        if (c == 0) break;
        if (c <= 0x20 || c > 0x7F) continue;
        acc = acc << 6 | static_cast<unsigned>(model_digit(c));
        bits += 6;
        if (bits >= 8) out += static_cast<char>(acc >> (bits -= 8) & 0xFF);
    }
    return out;
}

size_t model_header(const uint8_t *p, size_t n) {
    if (n < 6) return 0;
    for (int i = 0; i < 6; i++) {
        int c = p[i] >= 'A' && p[i] <= 'Z' ? p[i] + ('a' - 'A') : p[i];
        if (c != "begin-"[i]) return 0;
    }
    for (size_t i = 0; i < n && p[i] != 0; i++)
        if (p[i] == '\n') return i + 1;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The tool's own "begin-" rule is checked by the run fuzzer; here the
    // model's decides what the kernels see.
    size_t skip = model_header(data, size);
    const uint8_t *start = data + skip;
    auto len = static_cast<int64_t>(size - skip);

    std::string expected = model_decode(data + skip, size - skip);
    for (size_t k = 0; k < kernel_count; k++) {
        if (!kernels[k]->supported()) continue;
        int64_t n = len;
        uint8_t *out = base64_decode_with(*kernels[k], start, &n);
        if (out == nullptr || n != static_cast<int64_t>(expected.size()) ||
            std::memcmp(out, expected.data(), expected.size()) != 0 || out[n] != 0) {
            std::fprintf(stderr, "kernel %s differs from the model\n", kernels[k]->name);
            std::abort();
        }
        std::free(out);

        // The same text in pieces, each into exactly the room it is given.
        base64_decoder d{};
        std::string pieces;
        size_t from = 0;
        std::vector<size_t> cuts = split_points(start, static_cast<size_t>(len));
        cuts.push_back(static_cast<size_t>(len));
        for (size_t to : cuts) {
            std::vector<uint8_t> room(base64_decode_room(to - from));
            size_t got = base64_decode_chunk_with(*kernels[k], &d, start + from, to - from, room.data());
            pieces.append(reinterpret_cast<const char *>(room.data()), got);
            from = to;
        }
        std::vector<uint8_t> room(base64_decode_room(0));
        pieces.append(reinterpret_cast<const char *>(room.data()), base64_decode_finish(&d, room.data()));
        if (pieces != expected) {
            std::fprintf(stderr, "kernel %s: decoding in pieces differs from the model\n", kernels[k]->name);
            std::abort();
        }
    }
    return 0;
}
