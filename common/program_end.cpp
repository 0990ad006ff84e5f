// The one place where the program ends: see program_end.h.
#include "common/program_end.h"

#include "common/globals.h"
#include "common/output_file.h"
#include "common/threads.h"

#include <dlfcn.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

// Registered steps, kept without allocation and with no destructor of their
// own, so that nothing here is torn down before the steps run at exit.
constexpr int MAX_STEPS = 16;
struct registered_step {
    void (*step)();
    pid_t owner;
};
registered_step steps[MAX_STEPS];
int step_count = 0;
std::mutex steps_lock;

// A step the table has no room for is said on standard error, by its symbol
// when the program exports one, otherwise by its place in its file
// (addr2line finds the source line from that).
void say_step_dropped(void (*step)())
{
    void *address = reinterpret_cast<void *>(step);
    Dl_info info{};
    const bool found = dladdr(address, &info) != 0;
    if (found && info.dli_sname)
        fprintf(stderr, "%s: the program's ending has room for %d steps: %s will not run at the end\n",
                program_name, MAX_STEPS, info.dli_sname);
    else if (found && info.dli_fname)
        fprintf(stderr,
                "%s: the program's ending has room for %d steps: the step at %s+%#lx will not run at the end\n",
                program_name, MAX_STEPS, info.dli_fname,
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address) -
                                           reinterpret_cast<uintptr_t>(info.dli_fbase)));
    else
        fprintf(stderr, "%s: the program's ending has room for %d steps: the step at %p will not run at the end\n",
                program_name, MAX_STEPS, address);
}

// The signals that end the program from outside, which take_ending_signals
// takes.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// An ending signal: what is being staged is removed, then the signal is
// raised again with its default action, which ends the process with the
// signal's status. Only async-signal-safe calls: it runs wherever the signal
// finds the program (any thread, inside malloc or a lock).
CONTEXT_ENTRY(ending_signal);
void ending_signal(int signal_number)
{
    remove_staged_outputs();
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    sigaction(signal_number, &by_default, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
}

}  // namespace

void take_ending_signals()
{
    for (const int signal_number : ENDING_SIGNALS) {
        struct sigaction now {};
        if (sigaction(signal_number, nullptr, &now) != 0) continue;
        // Ignored from the start (nohup), or handled by someone: left as it is.
        if ((now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL) continue;
        struct sigaction taken {};
        taken.sa_handler = ending_signal;
        // The other signals wait while the staged output is removed.
        sigfillset(&taken.sa_mask);
        sigaction(signal_number, &taken, nullptr);
    }
}

void at_program_end(void (*step)())
{
    if (!step) return;
    bool kept = false;
    {
        std::lock_guard<std::mutex> lock(steps_lock);
        for (int i = 0; i < step_count; i++)
            if (steps[i].step == step && steps[i].owner == getpid()) return;
        if (step_count < MAX_STEPS) {
            steps[step_count++] = {step, getpid()};
            kept = true;
        }
    }
    // Never reached while a handful of parts start threads; a part added
    // beyond the room is said at once, not found out at some ending.
    if (!kept) {
        say_step_dropped(step);
        return;
    }
    // The exit handler again for each part, so that it comes after whatever
    // the part set up before starting its threads (HDF5 registers its own
    // handler at its start, the C++ runtime one for each static made), and on
    // an exit not made through end_program the part's threads end before
    // those handlers run: exit runs handlers latest first, and one registered
    // only with the first part would run after them. The runs before the last
    // find no step left.
    atexit(stop_program_threads);
}

void stop_program_threads()
{
    for (;;) {
        void (*step)() = nullptr;
        {
            std::lock_guard<std::mutex> lock(steps_lock);
            while (step_count > 0 && !step) {
                const registered_step s = steps[--step_count];
                if (s.owner == getpid()) step = s.step;
            }
        }
        if (!step) return;
        step();
    }
}

void end_program(int status)
{
    stop_program_threads();
    // An output still staged is one the ending abandons: nothing of it stays.
    remove_staged_outputs();
    exit(status);
}
