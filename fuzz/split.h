// SPDX-License-Identifier: MIT
// Cut points for feeding a fuzz input to the chunk functions in pieces,
// taken from a hash of the input so that a replay cuts it the same way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<size_t> split_points(const uint8_t *p, size_t n) {
    uint64_t h = 1469598103934665603u;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211u;
    std::vector<size_t> cuts;
    for (size_t k = h % 4; k > 0; k--, h = h * 6364136223846793005u + 1442695040888963407u)
        cuts.push_back(n == 0 ? 0 : static_cast<size_t>(h >> 33) % (n + 1));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}
