// SPDX-License-Identifier: MIT
// The version and stack strings in the program file.
//
// Version and stack strings for platforms that read them from the program
// file. The program never reads them; "used" keeps them through
// optimisation, and "retain" through the linker's removal of unused sections.
extern "C" {
[[gnu::used, gnu::retain]] extern const char version[] = "$VER: kavro v" KAVRO_VERSION " by the kavro authors";
[[gnu::used, gnu::retain]] extern const char stack[] = "$STACK: 8192";
}
