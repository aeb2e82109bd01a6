// SPDX-License-Identifier: MIT
// The reasons a run fails, as the tool gives them after "Error: ".
//
// Each sets the outcome to failed with its reason and returns false, so
// that a step can end with `return reason_...(...)`; the reason is kept in
// place, as memory may be what ran out.
#pragma once

#include "cli/in_place/put_back.h"
#include "cli/run/run.h"

// The reason as given.
bool reason_is(run_outcome &o, const char *why);
// "cannot VERB WHAT: " and errno's text.
bool reason_cannot(run_outcome &o, const char *verb, const char *what);
// A failed read of the input, by source_read's failure code: errno's text
// for `label`, a file that shrank, or held bytes that found no room in
// the temporary folder `dir`.
bool reason_read(run_outcome &o, int64_t code, const char *label, const char *dir);
// A failed write of `label` with `error`; a new file that was to replace
// the output is dropped, and the reason says that the original is kept.
bool reason_write(run_outcome &o, int error, const char *label, bool replacing);
// A new file that could not take the output's place, which is as it was.
bool reason_not_replaced(run_outcome &o, const char *output_name);
// A signal noted while the input was overwritten in place.
bool reason_signal(run_outcome &o, int sig);
// What became of the original of a failed overwrite in place: put back,
// kept in the file `kept`, or neither, put_back_error telling why.
void reason_original(run_outcome &o, restored how, int put_back_error, const char *kept);
// Adds "; then cannot read LABEL: " and errno's text.
void reason_then_unread(run_outcome &o, const char *label, int error);
