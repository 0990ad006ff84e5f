#pragma once
// The help texts on standard output. Both flush it and end the process with status 0.
[[noreturn]] void print_usage();
[[noreturn]] void print_long_usage();
