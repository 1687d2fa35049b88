// The option processor: the option scanner, the compatibility rule, the two
// option strings and every option's action.
#pragma once

namespace vornik {

// The argument cursor (index of the next argument, from 1).
extern int arg_cursor;

// Processes options at the cursor with the option string in force; ends the
// run on errors. Does nothing once "--" was seen.
void process_options(int argc, char** argv);
// Reads the options at the cursor as process_options does, but performs
// none and reports nothing; false at an option the scanner refuses (a run
// would end there).
bool skip_options(int argc, char** argv);
// Exchanges the full option string for the per-file option string.
void use_per_file_options();
// Back to the state at program start: the full option string in force, the
// cursor at 1, no "--" seen (for a new run in the same process, as in tests).
void reset_options();

}  // namespace vornik
