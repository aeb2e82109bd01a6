// Slow, obviously-correct models of the codec, written independently of its
// tables and kernels: one character at a time, bits through an accumulator.
#pragma once

#include <string>

std::string model_encode(const std::string &bytes);
std::string model_decode(const std::string &text);
