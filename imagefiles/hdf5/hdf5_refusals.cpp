// Why an HDF5 read failed: see hdf5_refusals.h.
#include "imagefiles/hdf5/hdf5_refusals.h"

#include "common/globals.h"
#include "common/helpers.h"
#include "common/strings.h"

#include <hdf5.h>

#include <cstdarg>
#include <cstdio>

hdf5_reason &hdf5_read_reason()
{
    thread_local hdf5_reason why;
    return why;
}

std::string said_name(const std::string &name)
{
    // Four names and libhdf5's words (at most 300 characters) fit the
    // reason the reading process hands back (1,024 bytes). Said as every
    // text from a file is (said_text): on one line, escaped, cut between
    // characters.
    return said_text_within(name, 160, 48);
}

std::string reason_within(const std::string &text, size_t most) { return said_text_within(text, most, most / 4); }

std::string source_refusal_text(source_fault fault, const std::string &file, const std::string &name,
                                uint64_t held, uint64_t wanted)
{
    // (what is a data set's name, a place, or the words of a failure, which
    // are kept whole.)
    const std::string f = said_name(file),
                      what = fault == source_fault::failed || fault == source_fault::filter_missing
                                 ? said_text(name)
                                 : said_name(name);
    switch (fault) {
    case source_fault::missing: return f + " is missing" + (what.empty() ? "" : " (looked for at " + what + ")");
    case source_fault::empty: return f + " is empty";
    case source_fault::not_hdf5: return f + " is there, but it is not an HDF5 file";
    case source_fault::unopenable: return f + " is there, but HDF5 cannot open it";
    case source_fault::not_regular: return f + ": not a regular file";
    case source_fault::unreadable: return f + " cannot be read";
    case source_fault::no_dataset: return f + " holds no data set " + what;
    case source_fault::too_few_frames:
        return f + " holds " + std::to_string(held) + " frames of " + what + ", not " + std::to_string(wanted);
    case source_fault::smaller_than_mapped: return f + " holds a smaller data set " + what + " than mapped";
    case source_fault::past_end: return f + " holds its frames past its end: the file is cut short or damaged";
    case source_fault::source_of_itself:
        return f + " is a source of itself through its sources: the file is damaged";
    case source_fault::maps_itself: return "the data set maps itself: the file is damaged";
    case source_fault::too_deep: return f + " maps sources more than " + std::to_string(wanted) + " levels deep";
    case source_fault::filter_missing: return what + " to read " + f;
    case source_fault::failed: return f + ": " + what;
    case source_fault::unequal_mapping:
        return "a mapping in " + f + " pairs " + std::to_string(held) + " elements with " +
               std::to_string(wanted) + ": the file is damaged";
    case source_fault::too_many_files:
        return "its sources are in more files than the reading process can hold open at once (" +
               std::to_string(wanted) + ")";
    case source_fault::changed: return f + " changed while it was read";
    }
    return f + " cannot be read";
}

std::string file_missing_words(const std::string &file)
{
    return source_refusal_text(source_fault::missing, file);
}

std::string file_unopenable_words(const std::string &file)
{
    return source_refusal_text(source_fault::unopenable, file);
}

std::string file_not_regular_words(const std::string &file)
{
    return source_refusal_text(source_fault::not_regular, file);
}

void hdf5_forget_reason() { hdf5_read_reason() = hdf5_reason(); }

void hdf5_keep_reason(const std::string &line, bool said, bool replace)
{
    hdf5_reason &why = hdf5_read_reason();
    if ((!why.text.empty() && !replace) || line.empty()) return;
    // Whoever made it (the reading process's answer too), it is one line.
    why.text = said_text(line);
    why.said = said;
    why.shown = false;
    why.source_changed = false;
    why.fault = source_fault::failed;
    why.cause.clear();
}

void hdf5_keep_cause(const std::string &line, bool said, source_fault fault, const std::string &cause)
{
    hdf5_reason &why = hdf5_read_reason();
    if (!why.text.empty() || line.empty()) return;
    hdf5_keep_reason(line, said);
    why.fault = fault;
    why.cause = said_text(cause);
}

void hdf5_refuse_cause(const std::string &subject, source_fault fault, const std::string &cause)
{
    const std::string line = said_text("Vesk: " + subject + " cannot be read: " + cause + ".");
    fprintf(stderr, "%s\n", line.c_str());
    hdf5_keep_cause(line, true, fault, cause);
}

void hdf5_keep_source_change(const std::string &line)
{
    hdf5_keep_reason(line, false, true);
    hdf5_read_reason().source_changed = true;
}

void hdf5_refuse(const char *format, ...)
{
    // Sized to the text: a reason is never cut (the names in it are
    // shortened where they are put in, said_name). Said on one line, however
    // its names came in (a data set's path from the listing, a file's name).
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    text = said_text(text);
    fprintf(stderr, "%s\n", text.c_str());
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
    // libhdf5's words may quote a name from the file.
    words = said_text_within(words, 300, 297);
    return words.empty() ? "HDF5 gives no reason" : "HDF5 says \"" + words + "\"";
}
