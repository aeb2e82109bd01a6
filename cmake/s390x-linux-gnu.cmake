# SPDX-License-Identifier: MIT
# Cross build for s390x Linux, the big-endian target; the tests run under
# qemu-s390x.
set(kavro_cross_triple s390x-linux-gnu)
set(kavro_cross_processor s390x)
set(kavro_cross_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
