# SPDX-License-Identifier: MIT
"""Buffers of the shapes that the tests give the module."""


def strided(b):
    """b as every other byte of a buffer twice as long: not contiguous."""
    wide = bytearray(2 * len(b))
    wide[::2] = b
    return memoryview(wide)[::2]
