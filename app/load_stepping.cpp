// Stepping through a series from the Load window (the listed files, the
// frame numbers of a file that is not listed, or with +Slabs the frames of a
// multi-frame file first) and the movie, which repeats the steps from a
// toolkit timer until the series ends or its button is pressed again.
#include "windows/load_window.h"

#include "app/file_listing.h"
#include "app/load_sequence.h"
#include "common/frame_request.h"
#include "common/helpers.h"
#include "common/globals.h"
#include "common/file_types.h"
#include "common/image_record.h"
#include "common/strings.h"
#include "imagefiles/detector_io.h"
#include "imagedisplay/display.h"
#include "imagefiles/frame_prefetch.h"
#include "imagefiles/hdf5/hdf5_reader.h"
#include "imagefiles/paths.h"
#include "imagefiles/readers.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/List.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

XtIntervalId movie_timer = 0;

namespace {

int clamp_to_int(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v); }

int list_count()
{
    int n = 0;
    if (fc_list) XtVaGetValues(fc_list, XmNitemCount, &n, nullptr);
    return n;
}

// The list as the listing filled it last; anything else is asked of the list.
bool list_as_filled() { return !fc_list || list_count() == listed_count(); }

int item_position(const std::string &item)
{
    if (list_as_filled()) return listed_position(item);
    // The list shows each name as its font can.
    XmString s = XmStringCreateLocalized(const_cast<char *>(latin1_text(item).c_str()));
    const int p = XmListItemPos(fc_list, s);
    XmStringFree(s);
    return p;
}

// The name a list that is not as filled shows as `shown`: the listed name
// that its font shows so (a name of the folder, as its bytes are), else
// the text itself (an item from elsewhere).
std::string name_shown_as(const std::string &shown)
{
    for (int i = 1; i <= listed_count(); i++) {
        const std::string *item = listed_item(i);
        if (item && latin1_text(*item) == shown) return *item;
    }
    return shown;
}

// The position of the current file in the list (a link is listed with "@",
// which the name then keeps), or 0 when it is not listed.
int locate_in_list(std::string &name)
{
    int p = item_position(name);
    if (p == 0) {
        p = item_position(name + "@");
        if (p > 0) name += "@";
    }
    return p;
}

// Selects the item at the position alone, without notification, and gives
// its text; false when the list holds fewer items.
bool select_list_position(Widget list, int position, std::string *text)
{
    if (position < 1) return false;
    if (list) {
        if (list_count() < position) return false;
        XmListDeselectAllItems(list);
        XmListSelectPos(list, position, False);
    }
    if (list_as_filled()) {
        const std::string *item = listed_item(position);
        if (!item) return false;
        *text = *item;
        return true;
    }
    XmStringTable selected = nullptr;
    int count = 0;
    XtVaGetValues(list, XmNselectedItems, &selected, XmNselectedItemCount, &count, nullptr);
    if (count < 1 || !selected) return false;
    char *ct = XmCvtXmStringToCT(selected[0]);
    *text = name_shown_as(ct ? ct : "");
    XtFree(ct);
    return true;
}

// Scrolls the list so that the position shows.
void show_list_position(Widget list, int position)
{
    if (!list) return;
    int top = 0, visible = 0, count = 0;
    XtVaGetValues(list, XmNtopItemPosition, &top, XmNvisibleItemCount, &visible, XmNitemCount, &count, nullptr);
    if (position <= 0)
        XmListSetPos(list, 1);
    else if (position > count)
        return;
    else if (position < top)
        XmListSetPos(list, position);
    else if (int64_t(position) >= int64_t(top) + visible)
        XmListSetBottomPos(list, position);
}

// Selects the item equal to the name, without notification.
void select_item(const std::string &name)
{
    if (!fc_list) return;
    const int p = item_position(name);
    if (p > 0) XmListSelectPos(fc_list, p, False);
}

// The name of the frame `step` frames further in its series.
void step_name(std::string &name, int step)
{
    std::vector<char> buffer(name.size() + 32, '\0');  // a frame number grows by at most ten digits
    memcpy(buffer.data(), name.data(), name.size());
    if (step_series_filename(buffer.data(), buffer.size(), step) == 1) name = buffer.data();
}

void drop_list_mark(std::string &name)
{
    if (!name.empty() && (name.back() == '*' || name.back() == '@')) name.pop_back();
}

// Either movie: a movie walks the listed files and stops at either end of
// the list, whichever way the stride points.
bool movie_running() { return movie_forward_running != 0 || movie_reverse_running != 0; }

bool has_digit(const std::string &name) { return name.find_first_of("0123456789") != std::string::npos; }

// The file field's name, or that of the image shown; the stride.
std::string name_to_step(int *stride)
{
    *stride = get_text_int(stride_textField);
    frame_stride = *stride;
    std::string name = get_text_name(fcfile_textField);
    if (name.empty()) {
        std::vector<char> base(image_file_name, image_file_name + strlen(image_file_name) + 1);
        basename_in_place(base.data());
        name = base.data();
    }
    return name;
}

// The outcome of the load action inside the step being made: whether it ran,
// and whether it read the image.
struct step_load {
    bool ran = false;
    bool read = false;
    bool frames = false;      // the load was of other frames (with +Slabs)
    bool shown_file = false;  // ... of the file on screen (not of another the file field names)
    int slab = 0;             // ... from this one (0-based)
    std::string path;         // the file the load action read
};
step_load last_step_load;

int run_load_action()
{
    const int result = load_file_activateCb(nullptr, nullptr, nullptr);
    last_step_load.ran = true;
    last_step_load.read = result != -1;
    return result;
}

// Loads frames from `slab` (0-based; the Slab field names it) of the
// current file: the list shows the file, the file field names it.
int reload_frames(const std::string &name, int slab)
{
    std::string located = name;
    const int p = locate_in_list(located);
    if (p > 0) show_list_position(fc_list, p);
    select_item(located);
    if (get_text_name(fcfile_textField).empty()) {
        std::string shown = name;
        drop_list_mark(shown);
        set_text_name(fcfile_textField, shown);
    }
    last_step_load.frames = true;
    last_step_load.slab = slab;
    last_step_load.path = load_action_path();
    last_step_load.shown_file = load_action_reads_file(image_file_name);
    // A damaged frame of the file on screen is named by the step itself.
    frames_step_reading = last_step_load.shown_file ? 1 : 0;
    const int result = run_load_action();
    frames_step_reading = 0;
    return result;
}

void set_picture(Widget w, Pixmap picture)
{
    if (w && picture) XtVaSetValues(w, XmNlabelPixmap, picture, nullptr);
}

void stop_timer()
{
    if (movie_timer) XtRemoveTimeOut(movie_timer);
    movie_timer = 0;
}

// The next step after 5 ms and the movie delay, without holding the event loop.
void arm_timer(XtTimerCallbackProc step, XtPointer client_data)
{
    Widget base = imageWindow ? imageWindow : fc_dialog;
    if (!base) return;
    const unsigned long delay_ms = movie_delay_usecs > 0 ? (unsigned long)(movie_delay_usecs + 999) / 1000 : 0;
    movie_timer = XtAppAddTimeOut(XtWidgetToApplicationContext(base), 5 + delay_ms, step, client_data);
}

// Which way a step goes through the series (before the stride's sign).
enum step_direction { STEP_FORWARD = 1, STEP_BACK = -1 };

// ---- Reading ahead ----
// After a step the frame one more step the same way is read while this one
// is shown. It is a guess: when the next step shows another frame, or what
// decides its values has changed, the reader does not take it.

// The next frame of the HDF5 stack on screen, one frame thick.
bool hdf5_frame_ahead(int64_t step, prefetch_key *key)
{
    const int64_t next = int64_t(current_slab) + step;
    if (slab_thickness != 1 || next < 0 || next >= total_slabs) return false;
    if (pixel_map_path[0] || pixel_mask_loaded == 2) return false;  // another data set, or remapped values
    key->dataset = prefetch_hdf5_dataset_of(image_file_name, &key->opened);
    if (key->dataset.empty()) return false;
    key->kind = PREFETCH_HDF5_FRAME;
    key->path = image_file_name;
    key->slab = int(next);
    key->iscale = pixel_iscale;
    key->offset = pixel_offset;
    key->signed16 = hdf5_kept.signed16 && no_dectris_kludge == 0;
    return true;
}

// The name the load after a step of `step` files forms: the folder of the
// file on screen and the listed file that far away, or with no list the
// series by its numbers.
bool file_ahead(int64_t step, std::string *path)
{
    const std::string shown = image_file_name;
    const size_t slash = shown.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : shown.substr(0, slash + 1);
    std::string name = shown.substr(folder.size());
    std::string located = name;
    const int p = list_as_filled() ? locate_in_list(located) : 0;
    if (p > 0) {
        const int64_t at = int64_t(p) + step;
        const std::string *item = at >= 1 && at <= INT_MAX ? listed_item(int(at)) : nullptr;
        if (!item || item->empty() || item->back() == '/') return false;
        name = *item;
        drop_list_mark(name);
    } else {
        if (!has_digit(name) || movie_running()) return false;
        step_name(name, clamp_to_int(step));
    }
    *path = folder + name;
    return *path != shown;
}

void read_ahead(step_direction direction)
{
    if (group_count > 1 || !image_file_name[0]) return;
    const int64_t step = int64_t(frame_stride == 0 ? 1 : frame_stride) * direction;
    prefetch_key key;
    if (file_type == FT_HDF5 && increment_slabs == 1 && total_slabs > 1) {
        if (!hdf5_frame_ahead(step, &key)) return;
    } else if (file_type == FT_MINICBF && !minicbf_read_by_cbflib && total_slabs <= 1) {
        if (!file_ahead(step, &key.path)) return;
        key.kind = PREFETCH_MINICBF;
    } else {
        return;
    }
    // The display's statistics too, where the display would use them.
    key.statistics = !verbose_mode && !log_scale && pixel_mask_loaded != 1 && decoded_values_are_shown(&marimage);
    // And the frame reduced as the display would, for a frame of this size.
    if (key.statistics) key.reduce = reduction_to_ask(image_width, image_height);
    prefetch_frame(key);
}

// The direction of the step being made, and whether its load has asked for
// the frame after it already.
step_direction ahead_direction = STEP_FORWARD;
bool ahead_asked = false;

// Once the step's frame is read and before it is drawn: the worker reads the
// next frame while this one is put on the screen.
void read_ahead_after_read()
{
    after_successful_read = nullptr;
    ahead_asked = true;
    read_ahead(ahead_direction);
}

// Whether the last step failed on frames of the file on screen: the movie
// goes on past them.
bool last_step_skipped_frames = false;

// A step to other frames of the file on screen that could not be read (a
// damaged frame of a stack): the picture, the title and the image's values
// stay those of the frames on screen, the message names the frames, and the
// Slab field and the next step go on from them (they are asked of the next
// read), as a series of files goes on past a bad file.
void note_skipped_frames(int slab)
{
    if (!last_step_load.shown_file) {
        // The file field names another file (the missing next name that a
        // step past the end of a series leaves): the message names the file
        // and frames tried, and the frames on screen stay as they are.
        if (slab_thickness > 1)
            post_formatted("Frames %d-%d could not be read: %s", slab + 1, slab + slab_thickness,
                           last_step_load.path.c_str());
        else
            post_formatted("Frame %d could not be read: %s", slab + 1, last_step_load.path.c_str());
        return;
    }
    last_step_skipped_frames = true;
    ask_slab(slab);
    if (slab_thickness > 1)
        post_formatted("Frames %d-%d of %d could not be read: %s", slab + 1, slab + slab_thickness, total_slabs,
                       image_file_name);
    else
        post_formatted("Frame %d of %d could not be read: %s", slab + 1, total_slabs, image_file_name);
}

// The Slab field names the first frame on screen (or the damaged one a step
// went past): a step that loads nothing, or whose load of another file fails,
// leaves the frames shown as they were. A step that read its frame reads the
// next one ahead.
int step_keeping_frames(int (*step)(), step_direction direction)
{
    last_step_load = step_load();
    last_step_skipped_frames = false;
    ahead_direction = direction;
    ahead_asked = false;
    after_successful_read = read_ahead_after_read;
    const int result = step();
    after_successful_read = nullptr;
    if (!last_step_load.read) {
        slab_from_end = 0;
        // The step's load that read nothing (a missing name, a damaged
        // frame) leaves no frames asked: the step goes on from the frames
        // on screen; a damaged frame of the file on screen is asked again,
        // so that the next step goes on past it.
        if (last_step_load.ran) {
            drop_frame_request();
            set_text_int(slabs_textField, asked_slab_thickness());
        }
        if (last_step_load.ran && last_step_load.frames) note_skipped_frames(last_step_load.slab);
    }
    set_text_int(fcslab_textField, asked_slab() + 1);
    if (result != -1 && last_step_load.read && !ahead_asked) read_ahead(direction);
    return result;
}

// Steps s (at least 1) frames or files on.
int forward_step(std::string name, int s)
{
    // Frames first: the next frames of this file while there are any.
    if (increment_slabs == 1 && total_slabs > 1) {
        const int from = asked_slab();
        if (int64_t(from) + s + asked_slab_thickness() <= total_slabs) {
            const int slab = clamp_to_int(int64_t(from) + s);
            set_text_int(fcslab_textField, slab + 1);
            return reload_frames(name, slab);
        }
        set_text_int(fcslab_textField, 1);
        s = 1;
    }

    const int p = locate_in_list(name);
    std::string item;
    if (p > 0 && int64_t(p) + s > 0 && select_list_position(fc_list, clamp_to_int(int64_t(p) + s), &item)) {
        if (item.empty() || item.back() == '/') {
            // A folder is no frame of the series: the series ends here.
            if (fc_list) {
                XmListDeselectAllItems(fc_list);
                XmListSelectPos(fc_list, p, False);
            }
            return -1;
        }
        name = item;
    } else {
        if (!has_digit(name)) return -1;
        if (movie_running()) return -1;  // a movie walks the listed files only
        step_name(name, s);
    }
    if (p > 0) show_list_position(fc_list, increment_slabs ? p + 1 : clamp_to_int(int64_t(p) + s));
    drop_list_mark(name);
    set_text_name(fcfile_textField, name);
    const int result = run_load_action();
    select_item(name);
    return result;
}

// Steps s (at least 1) frames or files back.
int backward_step(std::string name, int s)
{
    // Frames first: the frames before these in this file; at its first
    // frames, the last frames of the file before.
    bool to_last_frames = false;
    if (increment_slabs == 1 && total_slabs > 1) {
        const int from = asked_slab();
        if (from > 0) {
            // A stride larger than the frames before these shows the first ones.
            const int slab = from > s ? from - s : 0;
            set_text_int(fcslab_textField, slab + 1);
            return reload_frames(name, slab);
        }
        set_text_int(fcslab_textField, total_slabs - asked_slab_thickness() + 1);
        s = 1;
        to_last_frames = true;
    }

    const int p = locate_in_list(name);
    std::string kept = name;
    std::string item;
    if (p <= 0) {
        if (movie_running()) return -1;
        step_name(name, -s);
    } else if (int64_t(p) - s > 0 && select_list_position(fc_list, clamp_to_int(int64_t(p) - s), &item)) {
        if (!item.empty() && item.back() != '/') {
            name = item;
        } else {
            // A directory ("../" at the top): the series by its numbers.
            step_name(name, -s);
            if (fc_list) {
                XmListDeselectAllItems(fc_list);
                XmListSelectPos(fc_list, p, False);
            }
            if (movie_running()) return -1;
        }
    } else {
        if (movie_running()) return -1;
        step_name(name, -s);
    }
    if (p > 0) show_list_position(fc_list, increment_slabs ? p - 1 : clamp_to_int(int64_t(p) - s));
    drop_list_mark(name);
    drop_list_mark(kept);
    set_text_name(fcfile_textField, name);
    // The file before may hold another number of frames than this one: its
    // reader takes its own last frames.
    slab_from_end = to_last_frames ? 1 : 0;
    const int result = run_load_action();
    select_item(name);
    // The series cannot go further back when the name stays the same.
    return name == kept ? -1 : result;
}

// A negative stride walks the other way; 0 would load the same frames for
// ever, so it is refused and 1 is used.
int step_by_stride(int direction)
{
    int s = 0;
    std::string name = name_to_step(&s);
    if (s == 0) {
        post_message(STRIDE_ZERO_MESSAGE);
        set_text_int(stride_textField, 1);
        frame_stride = s = 1;
    }
    const int64_t signed_step = int64_t(s) * direction;
    const int magnitude = clamp_to_int(signed_step < 0 ? -signed_step : signed_step);
    return signed_step > 0 ? forward_step(name, magnitude) : backward_step(name, magnitude);
}

int next_image_step() { return step_by_stride(1); }
int previous_image_step() { return step_by_stride(-1); }

}  // namespace

int next_image_activateCb(Widget, XtPointer, XtPointer)
{
    return step_keeping_frames(next_image_step, STEP_FORWARD);
}

int previous_image_activateCb(Widget, XtPointer, XtPointer)
{
    return step_keeping_frames(previous_image_step, STEP_BACK);
}

namespace {

// One direction of the movie: its flag, its button and picture, its step.
struct movie_direction {
    int *running;
    Widget *button;
    Pixmap *idle_picture;
    int (*step_once)(Widget, XtPointer, XtPointer);
    XtTimerCallbackProc step;
};

const movie_direction forward_movie = {&movie_forward_running, &movie_pushButton, &movie_forward_pixmap,
                                       next_image_activateCb, movie_forward_step};
const movie_direction reverse_movie = {&movie_reverse_running, &movie_reverse_pushButton, &movie_backward_pixmap,
                                       previous_image_activateCb, movie_reverse_step};

void stop_movie(const movie_direction &m)
{
    *m.running = 0;
    stop_timer();
    set_picture(*m.button, *m.idle_picture);
}

// The button of one direction: stops that movie when it plays; otherwise
// stops the other one and starts this one with a step at once.
void press_movie_button(const movie_direction &m, const movie_direction &other, Widget w)
{
    if (*m.running) {
        stop_movie(m);
        return;
    }
    if (*other.running) stop_movie(other);
    *m.running = 1;
    set_picture(*m.button, movie_stop_pixmap);
    m.step(w, nullptr);
}

// One step of a movie, and the next one armed unless the step found the end.
void movie_step(const movie_direction &m, XtPointer client_data, XtIntervalId *id)
{
    if (id) movie_timer = 0;  // this one has fired
    if (!*m.running) return;
    if (m.step_once(nullptr, nullptr, nullptr) == -1 && !last_step_skipped_frames) {
        *m.running = 0;
        set_picture(*m.button, *m.idle_picture);
        return;
    }
    if (*m.running && !movie_timer) arm_timer(m.step, client_data);
}

}  // namespace

void movie_activateCb(Widget w, XtPointer, XtPointer) { press_movie_button(forward_movie, reverse_movie, w); }

void movie_reverse_activateCb(Widget w, XtPointer, XtPointer)
{
    press_movie_button(reverse_movie, forward_movie, w);
}

void movie_forward_step(XtPointer client_data, XtIntervalId *id) { movie_step(forward_movie, client_data, id); }

void movie_reverse_step(XtPointer client_data, XtIntervalId *id) { movie_step(reverse_movie, client_data, id); }
