# SPDX-License-Identifier: MIT
# Cross build for aarch64 Linux; the tests run under qemu-aarch64.
set(kavro_cross_triple aarch64-linux-gnu)
set(kavro_cross_processor aarch64)
set(kavro_cross_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
