// SPDX-License-Identifier: MIT
// The kernel that KAVRO_KERNEL forces on a run of tests, checked before
// they start, so that a run never passes on a kernel it did not name.
#pragma once

// The exit status that CTest reports as a skip.
constexpr int skipped_status = 77;

// 0 where KAVRO_KERNEL is unset, empty or names the kernel that runs;
// skipped_status where it names a kernel built in that this CPU cannot
// run; 1 where it names none built in. Says why on stderr unless 0.
int forced_kernel_status();
