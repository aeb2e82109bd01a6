// SPDX-License-Identifier: MIT
// The plan of a run, and the facts it is made from.
#include "cli/plan/plan.h"

#include <cstring>

#include "cli/base/system.h"
#include "cli/plan/same_file.h"

namespace {

bool streams_meet(int output_fd, int report_fd) {
    // Two terminals are taken as one: a second, different terminal is rare,
    // and putting the sizes first there does no harm.
    if (is_terminal(output_fd) && is_terminal(report_fd)) return true;
    return same_file(output_fd, report_fd) && !is_dev_null(output_fd);
}

}  // namespace

bool report_into_input(const char *input_name, int input_fd, int report_fd) {
    if (!is_regular_file(report_fd)) return false;
    return std::strcmp(input_name, "-") == 0 ? same_file(input_fd, report_fd) : path_is_file(input_name, report_fd);
}

run_facts gather_facts(bool encode, const source &in, const char *output_name, int output_fd, int report_fd,
                       bool report_is_input) {
    run_facts f{};
    f.encode = encode;
    f.input_sized = in.regular;
    f.output_named = output_name != nullptr && std::strcmp(output_name, "-") != 0;
    f.dump = output_name == nullptr;
    f.streams_meet = !f.output_named && streams_meet(output_fd, report_fd);
    // An output that is the input would be truncated before it is read.
    f.output_is_input = in.regular && (f.output_named ? path_is_file(output_name, in.fd) : same_file(output_fd, in.fd));
    // Replacing goes through the directory; a file that the user may not
    // write stays refused, as opening it for writing would refuse it.
    f.can_replace = f.output_named && f.output_is_input && may_write(output_name);
    f.report_is_input = in.regular && report_is_input;
    return f;
}

run_plan make_plan(const run_facts &f) {
    run_plan p{};
    // A named output never meets the progress lines.
    p.sizes_first = !f.output_named && f.streams_meet;
    bool over_stdout = !f.output_named && f.output_is_input;
    bool replaced = f.output_named && f.output_is_input && f.can_replace;
    // Truncating or overwriting the input before it is read would lose it,
    // and so would lines written into it; sizes that come first need the
    // whole of a stream.
    p.hold_input = over_stdout || (f.output_named && f.output_is_input && !replaced) ||
                   (p.sizes_first && !f.input_sized) || f.report_is_input;
    p.count_pass = p.sizes_first && !f.encode;
    if (f.encode)
        p.header = header_search::none;
    else
        p.header = f.input_sized || p.hold_input ? header_search::reread : header_search::look_ahead;
    if (f.output_named)
        p.sink = replaced ? sink_kind::replacement : sink_kind::file;
    else
        p.sink = f.dump ? sink_kind::dump : sink_kind::standard_output;
    // Overwritten, not truncated first: past where a failed write reached,
    // the file still holds the original.
    p.overwrites_input = over_stdout || (f.output_named && f.output_is_input && !replaced);
    return p;
}

void begin_output(run_facts &f, run_plan &p, const char *output_name, sink &out) {
    if (p.sink != sink_kind::replacement || sink_begin_replacement(out, output_name)) return;
    f.can_replace = false;
    p = make_plan(f);
}
