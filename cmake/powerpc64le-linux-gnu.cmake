# SPDX-License-Identifier: MIT
# Cross build for little-endian 64-bit POWER Linux; the tests run under
# qemu-ppc64le.
set(kavro_cross_triple powerpc64le-linux-gnu)
set(kavro_cross_processor ppc64le)
set(kavro_cross_qemu qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
