// SPDX-License-Identifier: MIT
// The piece-feeding driver that the per-kernel tests and the fuzzers share,
// and the codec and the dump fed through it.
//
// It feeds an input to a chunk function cut at the given points, each piece
// from a copy of exactly its own size and into a buffer of exactly the room
// that the chunk function states, then finishes into exactly the finishing
// room, so that any read or write past a piece or a room is out of bounds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codec_with.h"

// The pieces end at each of `cuts` (ascending, none past n) and at n.
// chunk(const uint8_t *piece, size_t size, Out *room) and finish(Out *room)
// each return the bytes they wrote; room(size) is the room for a piece.
template <class Out, class Chunk, class Finish>
std::string in_pieces(const void *data, size_t n, const std::vector<size_t> &cuts, size_t (*room)(size_t),
                      size_t finish_room, Chunk chunk, Finish finish) {
    const auto *p = static_cast<const uint8_t *>(data);
    std::string out;
    size_t from = 0;
    auto piece = [&](size_t to) {
        // new[] of nothing still gives a pointer that may not be read.
        std::unique_ptr<uint8_t[]> in(new uint8_t[to - from]);
        std::copy(p + from, p + to, in.get());
        std::unique_ptr<Out[]> buf(new Out[room(to - from)]);
        out.append(reinterpret_cast<const char *>(buf.get()), chunk(in.get(), to - from, buf.get()));
        from = to;
    };
    for (size_t cut : cuts) piece(cut);
    piece(n);
    std::unique_ptr<Out[]> last(new Out[finish_room]);
    return out.append(reinterpret_cast<const char *>(last.get()), finish(last.get()));
}

inline std::string encode_in_pieces(const kernel &k, std::string_view bytes, const std::vector<size_t> &cuts) {
    kavro_encoder e{};
    return in_pieces<char>(
        bytes.data(), bytes.size(), cuts, kavro_encode_room, KAVRO_ENCODE_FINISH_ROOM,
        [&](const uint8_t *p, size_t n, char *out) { return encode_chunk_with(k, &e, p, n, out); },
        [&](char *out) { return kavro_encode_finish(&e, out); });
}

// Apart, each piece is decoded into a room of its own; in place, over its
// copy at the start of a room as long as the piece or its room, whichever
// is more.
enum class decode_where { apart, in_place };
inline size_t decode_room_in_place(size_t n) { return std::max(kavro_decode_room(n), n); }

inline std::string decode_in_pieces(const kernel &k, std::string_view text, const std::vector<size_t> &cuts,
                                    decode_where where = decode_where::apart) {
    kavro_decoder d{};
    return in_pieces<uint8_t>(
        text.data(), text.size(), cuts, where == decode_where::in_place ? decode_room_in_place : kavro_decode_room,
        KAVRO_DECODE_FINISH_ROOM,
        [&](const uint8_t *p, size_t n, uint8_t *out) {
            if (where == decode_where::in_place && n > 0) p = static_cast<const uint8_t *>(std::memcpy(out, p, n));
            return decode_chunk_with(k, &d, p, n, out);
        },
        [&](uint8_t *out) { return kavro_decode_finish(&d, out); });
}

inline std::string dump_in_pieces(const kernel &k, std::string_view bytes, const std::vector<size_t> &cuts) {
    kavro_dump d{};
    return in_pieces<char>(
        bytes.data(), bytes.size(), cuts, kavro_dump_room, KAVRO_DUMP_FINISH_ROOM,
        [&](const uint8_t *p, size_t n, char *out) { return dump_format_with(k, &d, p, n, out); },
        [&](char *out) { return kavro_dump_finish(&d, out); });
}
