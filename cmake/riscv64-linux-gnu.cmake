# SPDX-License-Identifier: MIT
# Cross build for 64-bit RISC-V Linux; the tests run under qemu-riscv64.
set(kavro_cross_triple riscv64-linux-gnu)
set(kavro_cross_processor riscv64)
set(kavro_cross_qemu qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
