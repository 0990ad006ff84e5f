// How a job of the reading process that did not end well is said: one
// wording for every job (the HDF5 structure probe, the HDF5 values read,
// CBFlib's read), a row for each way a job ends. A fault signal, raised by
// the library or a plugin or sent from outside, says the file may be
// damaged, naming the signal; nothing of it says the file is damaged.
#include <gtest/gtest.h>

#include "imagefiles/child_read.h"

#include <csignal>
#include <string>

namespace test_reading_process_words {

namespace {

struct ending {
    const char *what;
    bool timed_out, fault;
    int signal;
    const char *why;
    const char *said;
};

const ending ENDINGS[] = {
    {"stopped by its time limit", true, false, 0, "stopped: no answer in time",
     "reading /data of x.h5 took too long (stopped: no answer in time)"},
    {"SIGSEGV", false, true, SIGSEGV, "killed by signal 11",
     "HDF5 could not read /data of x.h5: its reading process was killed by signal 11 (SIGSEGV): the file may be "
     "damaged"},
    {"SIGABRT", false, true, SIGABRT, "killed by signal 6",
     "HDF5 could not read /data of x.h5: its reading process was killed by signal 6 (SIGABRT): the file may be "
     "damaged"},
    {"SIGBUS", false, true, SIGBUS, "killed by signal 7",
     "HDF5 could not read /data of x.h5: its reading process was killed by signal 7 (SIGBUS): the file may be "
     "damaged"},
    {"SIGFPE", false, true, SIGFPE, "killed by signal 8",
     "HDF5 could not read /data of x.h5: its reading process was killed by signal 8 (SIGFPE): the file may be "
     "damaged"},
    {"SIGILL", false, true, SIGILL, "killed by signal 4",
     "HDF5 could not read /data of x.h5: its reading process was killed by signal 4 (SIGILL): the file may be "
     "damaged"},
    {"SIGKILL from outside", false, false, SIGKILL, "killed by signal 9",
     "/data of x.h5 was not read: its reading process was killed by signal 9 from outside"},
    {"SIGTERM from outside", false, false, SIGTERM, "killed by signal 15",
     "/data of x.h5 was not read: its reading process was killed by signal 15 from outside"},
    {"an end without an answer", false, false, 0, "ended without answering",
     "/data of x.h5 was not read: its reading process ended without answering"},
    {"the helper gone", false, false, 0, "the reading process ended",
     "/data of x.h5 was not read: the reading process ended"},
};

}  // namespace

TEST(ReadingProcessWords, EachEndingOfAJobIsSaidInTheOneWording)
{
    for (const ending &e : ENDINGS) {
        isolated_answer a;
        a.timed_out = e.timed_out;
        a.fault = e.fault;
        a.signal = e.signal;
        a.why = e.why;
        const std::string said = isolated_failure_text(a, "HDF5", "/data of x.h5");
        EXPECT_EQ(said, e.said) << e.what;
        EXPECT_EQ(said.find("is damaged"), std::string::npos) << e.what;
    }
    // The library and what it read are the caller's: CBFlib's read of a CBF.
    isolated_answer a;
    a.fault = true;
    a.signal = SIGSEGV;
    a.why = "killed by signal 11";
    EXPECT_EQ(
        isolated_failure_text(a, "CBFlib", "frame.cbf"),
        "CBFlib could not read frame.cbf: its reading process was killed by signal 11 (SIGSEGV): the file may "
        "be damaged");
}

}  // namespace test_reading_process_words
