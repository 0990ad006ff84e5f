// The one place where the program ends: see program_end.h.
#include "common/program_end.h"

#include "common/output_file.h"
#include "common/threads.h"

#include <csignal>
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
    {
        std::lock_guard<std::mutex> lock(steps_lock);
        for (int i = 0; i < step_count; i++)
            if (steps[i].step == step && steps[i].owner == getpid()) return;
        if (step_count == MAX_STEPS) return;  // never reached: a handful of parts start threads
        steps[step_count++] = {step, getpid()};
    }
    // An exit handler per step, registered after whatever the part set up
    // before starting its threads (HDF5 registers its own at its start), so
    // that on an exit not made through end_program the threads still end
    // before those handlers run. Extra runs find no step left.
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
