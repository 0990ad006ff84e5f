#pragma once
// The help texts on standard output. Both flush it and end the process with status 0.
[[noreturn]] void print_usage();
// The short usage, ending the process with the given status: a batch run
// that was asked for something it cannot do ends as a failure.
[[noreturn]] void print_usage_with_status(int status);
[[noreturn]] void print_long_usage();
