#include "plan.h"

run_plan make_plan(const run_facts &f) {
    run_plan p{};
    // A named output never meets the progress lines.
    p.sizes_first = !f.output_named && f.streams_meet;
    bool over_stdout = !f.output_named && f.output_is_input;
    bool replaced = f.output_named && f.output_is_input && f.can_replace;
    // Truncating or overwriting the input before it is read would lose it;
    // sizes that come first need the whole of a stream.
    p.hold_input =
        over_stdout || (f.output_named && f.output_is_input && !replaced) || (p.sizes_first && !f.input_sized);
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
    p.truncate_output = p.overwrites_input;
    return p;
}
