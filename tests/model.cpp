// SPDX-License-Identifier: MIT
// The slow models of the codec: one character at a time.
#include "model.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A character outside the alphabet, such as '*', counts as digit 0 rather than being skipped.
// Callers never pass 0, for which strchr would find the string's end and give 64.
int digit_value(int c) {
    if (c == '-' || c == '[') return 62;
    if (c == ']' || c == '_') return 63;
    const char *p = std::strchr(alphabet, c);
    return p != nullptr ? static_cast<int>(p - alphabet) : 0;
}

// strchr also matches the terminating NUL, so a zero character has to be ruled out separately.
bool c_space(char c) { return std::strchr(" \t\n\v\f\r", c) != nullptr && c != 0; }

}  // namespace

// Only the lowest bits of the accumulator are ever read, so older ones may overflow off its top.
// "M" (0x4D) gives 19 'T', then its last two bits, shifted up to 16, give 'Q', padded to "TQ==".
std::string model_encode(const std::string &bytes) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        acc = acc << 8 | b;
        bits += 8;
        while (bits >= 6) out += alphabet[(acc >> (bits -= 6)) & 63];
    }
    if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
    while (out.size() % 4 != 0) out += '=';
    return out;
}

// Fewer than eight bits left over at the end are dropped: "TQ==" gathers 12 bits, yields 0x4D and
// loses four.
std::string model_decode(const std::string &text) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    size_t i = 0;
    while (i < text.size()) {
        int c = static_cast<unsigned char>(text[i]);
        // Tested before escapes are resolved, so an escaped "%5F" does not end the text but counts
        // as digit 63.
        if (c == '=' || c == '_') break;
        if (c == '%') {
            // The C library's own conversion, on a copy that ends where the
            // text ends, after the white space and two more characters.
            size_t j = i + 1;
            while (j < text.size() && c_space(text[j])) j++;
            std::string field = text.substr(i + 1, j + 2 - (i + 1));
            unsigned v = 0;
            if (std::sscanf(field.c_str(), "%02x", &v) != 1) break;
            c = static_cast<int>(v);
            // Always three, even when sscanf skipped white space: "% 2B" converts to '+', and its
            // 'B' is then read again as a digit.
            i += 3;
        } else {
            i++;
        }
        if (c == 0) break;
        if (c <= 0x20 || c > 0x7F) continue;
        acc = acc << 6 | static_cast<unsigned>(digit_value(c));
        bits += 6;
        if (bits >= 8) out += static_cast<char>((acc >> (bits -= 8)) & 0xFF);
    }
    return out;
}

size_t model_header(const std::string &text) {
    if (text.size() < 6) return 0;
    for (size_t i = 0; i < 6; i++)
        if (std::tolower(static_cast<unsigned char>(text[i])) != "begin-"[i]) return 0;
    for (size_t i = 0; i < text.size() && text[i] != '\0'; i++)
        if (text[i] == '\n') return i + 1;
    return 0;
}

std::string model_dump(const std::string &bytes) {
    std::string out;
    for (size_t line = 0; line < bytes.size(); line += 16) {
        std::string hex, shown;
        for (size_t j = line; j < line + 16 && j < bytes.size(); j++) {
            auto b = static_cast<unsigned char>(bytes[j]);
            char cell[4];
            std::snprintf(cell, sizeof cell, "%02x ", b);
            hex += cell;
            shown += b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
        }
        // Sixteen cells of three characters make 48, plus two spaces; a short last line is padded
        // to the same column.
        hex.resize(50, ' ');
        out += hex + shown + "\n";
    }
    return out;
}
