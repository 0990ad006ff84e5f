// Why an HDF5 read failed: see hdf5_refusals.h.
#include "imagefiles/hdf5/hdf5_refusals.h"

#include "common/globals.h"
#include "common/helpers.h"

#include <hdf5.h>

#include <cstdarg>
#include <cstdio>

hdf5_reason &hdf5_read_reason()
{
    thread_local hdf5_reason why;
    return why;
}

std::string file_missing_words(const std::string &file) { return file + " is missing"; }

std::string file_unopenable_words(const std::string &file) { return file + " is there, but HDF5 cannot open it"; }

void hdf5_forget_reason() { hdf5_read_reason() = hdf5_reason(); }

void hdf5_keep_reason(const std::string &line, bool said, bool replace)
{
    hdf5_reason &why = hdf5_read_reason();
    if ((!why.text.empty() && !replace) || line.empty()) return;
    why.text = line;
    why.said = said;
    why.shown = false;
}

void hdf5_refuse(const char *format, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    fprintf(stderr, "%s\n", text);
    hdf5_keep_reason(text, true);
}

bool hdf5_report_reason()
{
    hdf5_reason &why = hdf5_read_reason();
    if (why.text.empty()) return false;
    const bool quiet = frames_step_reading || autoload_retrying;
    if (!why.said) {
        if (quiet)
            fprintf(stderr, "%s\n", why.text.c_str());
        else
            post_message(why.text.c_str());
        why.said = true;
        why.shown = !quiet;
    } else if (!why.shown && !quiet) {
        repeat_in_message_area(why.text.c_str());
        why.shown = true;
    }
    return true;
}

std::string hdf5_error_words()
{
    std::string words;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_UPWARD,
        [](unsigned n, const H5E_error2_t *e, void *data) -> herr_t {
            if (n == 0 && e && e->desc) *static_cast<std::string *>(data) = e->desc;
            return 0;
        },
        &words);
    if (words.size() > 300) words.resize(300);
    for (char &c : words)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return words.empty() ? "HDF5 gives no reason" : "HDF5 says \"" + words + "\"";
}
