/*
 * Declares the scalar kernel for code that needs it by name.
 */
#pragma once

#include "kernel.h"

extern const kernel kernel_scalar;
