// SPDX-License-Identifier: MIT
// The slow models of the codec that the tests and the fuzzers check against.
//
// Slow, obviously-correct models of the codec, written independently of its
// tables and kernels: one character at a time, bits through an accumulator.
#pragma once

#include <cstddef>
#include <string>

std::string model_encode(const std::string &bytes);
std::string model_decode(const std::string &text);
// The length of a first line to drop before decoding: one that begins with
// "begin-" in any case, up to and including its line feed, where a line
// feed comes before any NUL; otherwise 0.
size_t model_header(const std::string &text);
// The hex listing, line by line.
std::string model_dump(const std::string &bytes);
