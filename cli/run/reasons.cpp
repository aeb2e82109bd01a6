// SPDX-License-Identifier: MIT
// The reasons a run fails.
#include "cli/run/reasons.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/input/source.h"

namespace {

bool set(run_outcome &o, const char *format, const char *a = "", const char *b = "", const char *c = "") {
    o.ok = false;
    std::snprintf(o.reason, sizeof o.reason, format, a, b, c);
    return false;
}

void add(run_outcome &o, const char *format, const char *a = "", const char *b = "") {
    size_t used = std::strlen(o.reason);
    std::snprintf(o.reason + used, sizeof o.reason - used, format, a, b);
}

}  // namespace

bool reason_is(run_outcome &o, const char *why) { return set(o, "%s", why); }

bool reason_cannot(run_outcome &o, const char *verb, const char *what) {
    return set(o, "cannot %s %s: %s", verb, what, std::strerror(errno));
}

bool reason_read(run_outcome &o, int64_t code, const char *label, const char *dir) {
    if (code == read_shrank) return reason_is(o, "input file shrank or could not be read");
    if (code == hold_failed)
        return set(o, "cannot hold the input in a temporary file in %s: %s", dir, std::strerror(errno));
    return reason_cannot(o, "read", label);
}

bool reason_write(run_outcome &o, int error, const char *label, bool replacing) {
    errno = error;
    reason_cannot(o, "write", label);
    if (replacing) add(o, "; the original is kept");
    return false;
}

bool reason_not_replaced(run_outcome &o, const char *output_name) {
    return set(o, "cannot replace %s: %s; the original is kept", output_name, std::strerror(errno));
}

bool reason_signal(run_outcome &o, int sig) {
    o.signal = sig;
    return reason_is(o, "stopped by a signal");
}

void reason_original(run_outcome &o, restored how, int put_back_error, const char *kept) {
    const char *why = std::strerror(put_back_error);
    if (how == restored::put_back)
        add(o, "; the original is put back");
    else if (how == restored::kept)
        add(o, "; the original could not be put back (%s) and is kept in %s", why, kept);
    else
        add(o, "; the original could not be put back (%s) nor kept elsewhere", why);
}

void reason_then_unread(run_outcome &o, const char *label, int error) {
    add(o, "; then cannot read %s: %s", label, std::strerror(error));
}
