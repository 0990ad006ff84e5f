// The one place where the program ends. Every ending (a batch mode with its
// status, "exit" on the socket, the image window closed, a fatal error) goes
// through end_program, which stops and joins the threads the program started
// before exit() gives back the memory they use.
#pragma once

// A step of the ending: stops and joins the threads of one part of the
// program, or gives back what a part holds of a library that must go before
// the library's own ending (which its exit handler runs). The part registers
// it when it first starts such a thread or takes such a thing (a step given
// again is kept once). Steps run latest registered first, each once,
// and only in the process that registered them: a forked child has none of
// its parent's threads and never joins them. Each step must be sound in any
// order with the others (a thread that uses another part's threads may still
// run when that part's step runs). There is room for 16 steps; a step beyond
// them is said on standard error and will not run.
void at_program_end(void (*step)());

// Runs the registered steps now. Also run by an exit handler, for the
// endings that do not come through end_program (Xlib's and Xt's own fatal
// errors end the process with exit); a second run finds nothing left to do.
void stop_program_threads();

// Ends the process with status, as exit(status) does, its threads stopped
// first. Called on the main thread, outside any pass of parallel_ranges.
[[noreturn]] void end_program(int status);

// Takes SIGINT, SIGTERM and SIGHUP, which end the program from outside (a
// terminal's Ctrl-C or hang-up, a script's timeout or kill): the output being
// staged is removed (remove_staged_outputs, common/output_file.h), then the
// process ends by the signal's default action, so that its status is the
// signal's as before. A signal the program was started with ignored (SIGHUP
// under nohup) stays ignored, and one another part handles is left to it.
// Called once, at the start of main, before any thread or output.
void take_ending_signals();
