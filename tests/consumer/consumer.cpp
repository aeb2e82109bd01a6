// SPDX-License-Identifier: MIT
// The same checks from C++: the header compiles as C++ too.
#include <kavro/kavro.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Functions of the program's own named as C++ helpers of the library: the
// static library must not define them too.
int active_kernel() { return 1; }
int read_percent_escape(const unsigned char *, unsigned long, int *) { return 2; }

int main() {
    std::string text = "begin-less mail: SGVsbG8s IHdvcmxkIQ%3d%3d";
    size_t len = 0;
    unsigned char *out = kavro_decode(text.data() + 17, text.size() - 17, &len);
    // The escaped "=" are digits of value 0, not end marks: two more bytes.
    bool ok = out != nullptr && len == 15 &&
              std::string(reinterpret_cast<char *>(out), 15) == std::string("Hello, world!\0\0", 15);
    std::free(out);
    kavro_encoder e{};
    std::string encoded(kavro_encode_room(5) + KAVRO_ENCODE_FINISH_ROOM, '\0');
    size_t n = kavro_encode_chunk(&e, "Hel", 3, &encoded[0]);
    n += kavro_encode_chunk(&e, "lo", 2, &encoded[n]);
    n += kavro_encode_finish(&e, &encoded[n]);
    ok = ok && encoded.substr(0, n) == "SGVsbG8=" && active_kernel() + read_percent_escape(nullptr, 0, nullptr) == 3;
    std::printf("libkavro %s from C++, %s kernel: %s\n", kavro_version(), kavro_kernel(), ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
