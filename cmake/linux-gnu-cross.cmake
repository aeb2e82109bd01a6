# SPDX-License-Identifier: MIT
# What every cross build for Linux with one of Debian's cross compilers
# shares. The including file sets kavro_cross_triple (the compilers' prefix
# and the target's sysroot below /usr), kavro_cross_processor and
# kavro_cross_qemu; programs built for the target (the tests among them)
# then run under that qemu-user emulator with the target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${kavro_cross_processor})
set(CMAKE_C_COMPILER ${kavro_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${kavro_cross_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${kavro_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${kavro_cross_qemu};-L;/usr/${kavro_cross_triple})
