// One conversion from the input to the output, a chunk at a time, with its
// progress lines. Ends the program through std_err on a fatal error.
#pragma once

// output_name: a path, "-" for standard output, or null for the hex dump.
void convert_run(bool encode, const char *input_name, const char *output_name);
