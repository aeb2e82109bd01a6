// The piece-feeding driver that the per-kernel tests and the fuzzers share.
//
// It feeds an input to a chunk function cut at the given points, each piece
// from a copy of exactly its own size and into a buffer of exactly the room
// that the chunk function states, then finishes into exactly the finishing
// room, so that any read or write past a piece or a room is out of bounds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
