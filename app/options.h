// Command-line options and environment: the parser and its word tests. The
// option globals it sets are declared in common/globals.h (and a few in
// common/display_state.h, common/image_record.h, common/predictions.h) with
// their start-up values in common/startup_values.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Sets every option global to its start-up value, reads the environment and
// the arguments, then runs the after-parse steps (version line, byte-order
// lines, pixel mask, the loader's no-name call). May end the process: usage
// texts (status 0), fatal option values (status -1).
void parse_options(int argc, char **argv);

// Only the presets (reset_startup_values) and the environment, without the
// arguments (used by parse_options and by tests).
void preset_options();
void read_option_environment();

// 1 when the word holds at least one decimal digit and otherwise only "+", ",",
// "-", ".", blanks and double quotes; 0 else (also for an empty word).
int is_number_list(const char *word);
// 1 when every character is a decimal digit (an empty word counts).
int is_all_digits(const char *word);
// qsort comparison of two doubles, larger first.
int compare_double_desc(const void *a, const void *b);

// Lenient number reading, as the options read their values: the number at the
// start of the word (after blanks), the rest ignored, 0 when there is none.
// Integers saturate at the int32 range instead of overflowing.
int lenient_int(const char *word);
double lenient_double(const char *word);

// The names of the option table's rows, in its order ("-ps*" stands for any
// other word beginning with "-ps"); null past the last row. For checks that
// every option is documented.
const char *option_table_name(size_t index);
