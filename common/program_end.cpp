// The one place where the program ends: see program_end.h.
#include "common/program_end.h"

#include <cstdlib>
#include <mutex>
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

}  // namespace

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
    exit(status);
}
