# SPDX-License-Identifier: MIT
# Cross build for i686 Linux; the tests run under qemu-i386.
set(kavro_cross_triple i686-linux-gnu)
set(kavro_cross_processor i686)
set(kavro_cross_qemu qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
# qemu-i386 7.2 hangs the child of a fork in a dynamically linked program
# (the process tests fork for every run); statically linked ones are fine.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
