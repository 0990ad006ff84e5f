// Load-window callbacks: the one load action that every interactive load ends
// in, the walk through the directory tree in the file list, the sort order,
// the slab thickness and the slab widgets.
#include "windows/load_window.h"

#include "app/file_listing.h"
#include "app/load_sequence.h"
#include "app/prediction_files.h"
#include "common/files.h"
#include "common/frame_request.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "common/safety.h"
#include "common/strings.h"
#include "imagefiles/paths.h"
#include "imagefiles/predictions.h"
#include "windows/text_fields.h"
#include "windows/widgets.h"

#include <Xm/List.h>
#include <Xm/ToggleB.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int slab_widgets_hidden = 0;

namespace {

bool blank_entry(const std::string &text) { return text.empty() || is_blank_string(text.c_str()); }

// The directory field as a directory to put a name behind: trailing white
// space gone, "/" at the end, "./" when empty.
std::string directory_for_names()
{
    std::string dir = get_text_name(fcdir_textField);
    trim_trailing_space(dir);
    if (blank_entry(dir)) return "./";
    if (dir.back() != '/') dir += '/';
    return dir;
}

// The Files, Slab and Slabs fields; values below 1 are shown as 1. The
// frames are asked of the next read, which makes them the image's when it
// succeeds; a load that reads nothing (no such file) leaves them asked, as
// the fields show them.
void take_numeric_fields()
{
    const int files = get_text_int(fcgroup_textField);
    if (files < 1) {
        set_text_string(fcgroup_textField, "1");
        group_count = 1;
    } else {
        group_count = files;
    }
    const int slab = get_text_int(fcslab_textField);
    if (slab < 1) {
        set_text_string(fcslab_textField, "1");
        ask_slab(0);
    } else {
        ask_slab(slab - 1);
    }
    const int thickness = get_text_int(slabs_textField);
    if (thickness < 1) {
        set_text_string(slabs_textField, "1");
        ask_slab_thickness(1);
    } else {
        ask_slab_thickness(thickness);
    }
}

// The path of the directory and file fields.
std::string path_of_fields()
{
    std::string path = directory_for_names();
    std::string file = get_text_name(fcfile_textField);
    trim_trailing_space(file);
    if (blank_entry(file)) file.clear();
    if (!file.empty() && file[0] == '/')
        path = file;
    else
        path += file;
    if (path[0] == '~') expand_tilde_string(path);
    return path;
}

// A name that can be neither read nor found with ".Z": says why.
void report_unreadable_choice(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        post_formatted("No such file: %s\n", path.c_str());
    } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        post_formatted("Not a regular file: %s", path.c_str());  // a FIFO or a device would block the viewer
    } else {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int why = fd < 0 ? errno : EACCES;
        if (fd >= 0) close(fd);
        post_formatted("Can not open %s: %s", path.c_str(), strerror(why));
    }
}

bool last_component_is(const std::string &path, const char *name)
{
    const size_t slash = path.rfind('/');
    return path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0;
}

// A name that exists but is neither a file nor a directory (a FIFO, a
// device): the prediction readers would wait on it.
bool special_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The prediction and spot readers, for a name that cannot make them wait.
int load_spots(const std::string &path, int (*reader)(const std::string &))
{
    if (special_file(path)) {
        post_formatted("Not a regular file: %s", path.c_str());
        return -1;
    }
    return reader(path);
}

int read_denzo(const std::string &path) { return load_predictions(path.c_str()); }
int read_vsk(const std::string &path) { return load_pred_list(path.c_str(), &predictions, PRED_LIST_VSK); }
int read_dps(const std::string &path) { return load_pred_list(path.c_str(), &predictions, PRED_LIST_DPS); }

// The load of a formed path, by what its name says.
int load_path(const std::string &path)
{
    // The loader keeps the name of what it shows in IMAGE_NAME_SIZE bytes: a
    // longer one would be shown and stepped from cut short.
    if (path.size() >= IMAGE_NAME_SIZE) {
        post_formatted("File name too long (over %d characters): %s", int(IMAGE_NAME_SIZE - 1), path.c_str());
        return -1;
    }
    const char *p = path.c_str();
    if (ends_with(path, ".param")) {
        fprintf(stderr, "Reading Parameter File: %s\n", p);
        return 0;
    }
    if (ends_with(path, ".x") || ends_with(path, ".xx")) {
        fprintf(stderr, "Reading Denzo \".x\" File: %s\n", p);
        return load_spots(path, read_denzo);
    }
    if (ends_with(path, ".vsk")) {
        fprintf(stderr, "Reading Vsk \".vsk\" File: %s\n", p);
        return load_spots(path, read_vsk);
    }
    if (ends_with(path, ".geom")) {
        fprintf(stderr, "Reading Geom \".geom\" File: %s\n", p);
        fprintf(stderr, "CrystFEL format no longer supported.\n");
        pixel_map_path[0] = '\0';
        return -1;
    }
    if (last_component_is(path, "peaks.file")) {
        fprintf(stderr, "Reading DPS Peaks File: %s\n", p);
        return load_spots(path, read_dps);
    }
    if (file_readable(p)) return load_image_file(p, &marimage) == -1 ? -1 : 0;
    const std::string compressed = path + ".Z";
    if (compressed.size() < IMAGE_NAME_SIZE && file_readable(compressed.c_str())) {
        if (load_image_file(compressed.c_str(), &marimage) != -1) return 0;
        if (load_predictions(compressed.c_str()) != -1) return 0;
        post_formatted("Unknown file type: %s", compressed.c_str());
        return -1;
    }
    report_unreadable_choice(path);
    return -1;
}

// A name as `buffer` big enough for is_directory_path to expand "~" in.
bool names_directory(std::string &path)
{
    std::vector<char> buffer(path.size() + PATH_MAX + 2, '\0');
    memcpy(buffer.data(), path.data(), path.size());
    const int directory = is_directory_path(buffer.data(), buffer.size());
    path = buffer.data();
    return directory == 1;
}

long user_data_of(Widget w)
{
    XtPointer data = nullptr;
    if (w) XtVaGetValues(w, XmNuserData, &data, nullptr);
    return long(reinterpret_cast<intptr_t>(data));
}

// The seven slab widgets, in the order they are hidden and shown.
Widget *const slab_widgets[] = {&allslabstoggleButton, &Slab_label,          &fcslab_textField,     &Thick_label,
                                &slabs_textField,      &slab_Up_arrowButton, &slab_Down_arrowButton};

}  // namespace

// ---- The load action ----

std::string load_action_path() { return path_of_fields(); }

bool load_action_reads_file(const char *path)
{
    if (!path || !path[0]) return false;
    const std::string read = path_of_fields();
    if (read == path) return true;
    struct stat a, b;
    return stat(read.c_str(), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int load_file_activateCb(Widget, XtPointer, XtPointer)
{
    take_numeric_fields();
    const int result = load_path(path_of_fields());
    slab_from_end = 0;  // a read that was no multi-frame read leaves it
    slabs_within_file = 0;
    return result;
}

// ---- Listing ----

void list_files_activateCb(Widget, XtPointer, XtPointer) { list_files(); }

void file_pattern_activateCb(Widget, XtPointer, XtPointer) { list_files(); }

void load_close_activateCb(Widget, XtPointer, XtPointer)
{
    if (fc_dialog) XtUnmanageChild(fc_dialog);
}

void file_list_browseSelectionCb(Widget, XtPointer, XtPointer call_data)
{
    const XmListCallbackStruct *cbs = static_cast<XmListCallbackStruct *>(call_data);
    if (!cbs) return;
    // The name as the directory holds it: the list shows it as its font can
    // (a name of UTF-8 with its characters or their escapes).
    const std::string *listed = listed_item(cbs->item_position);
    if (!listed) {
        fprintf(stderr, "No such itemA: %d\n", cbs->item_position);
        return;
    }
    std::string item = *listed;

    std::string dir = directory_for_names();
    if (item == "../")
        climb_directory(dir);
    else
        dir += item;
    if (names_directory(dir)) {
        set_text_name(fcdir_textField, dir);
        set_text_name(fcfile_textField, "");
        list_files();
        return;
    }
    if (!item.empty() && strchr("/*=@", item.back())) item.pop_back();
    set_text_name(fcfile_textField, item);
}

void file_list_defaultActionCb(Widget, XtPointer, XtPointer)
{
    std::string name = get_text_name(fcdir_textField);
    if (name.empty() || name.back() != '/') name += '/';
    name += get_text_name(fcfile_textField);
    if (names_directory(name)) return;  // the browse selection has entered it
    load_file_activateCb(nullptr, nullptr, nullptr);
}

void file_list_singleSelectionCb(Widget, XtPointer, XtPointer) {}
void file_list_multipleSelectionCb(Widget, XtPointer, XtPointer) {}
void file_list_extendedSelectionCb(Widget, XtPointer, XtPointer) {}
void load_field_noop_activateCb(Widget, XtPointer, XtPointer) {}

void file_sort_activateCb(Widget w, XtPointer, XtPointer)
{
    const long which = user_data_of(w);
    if (which != 0 && which != 1) return;
    sort_alphabetical = int(which);
    list_files();
}

void climb_directory(std::string &path)
{
    auto drop_trailing_slashes = [&path] {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
    };
    // The last component, keeping the "/" before it.
    auto drop_last_component = [&path] {
        const size_t slash = path.rfind('/');
        path.erase(slash == std::string::npos ? 0 : slash + 1);
    };
    auto working_directory = [&path] {
        std::string cwd;
        if (current_directory(cwd))
            path = cwd;
        else
            perror("pwd");  // the path stays as it is
    };
    drop_trailing_slashes();
    if (path == "..") {
        working_directory();
        if (path != "..") {
            drop_last_component();
            drop_trailing_slashes();
            drop_last_component();
        }
    }
    if (path == ".") working_directory();
    while (path.size() > 1 && path.back() != '/') path.pop_back();
    if (path.size() == 1 && path[0] != '/') path = "./";
}

// ---- Slabs ----

// The arrows change the thickness asked of the next read; the frames on
// screen change only when that read succeeds. At either end the thickness is
// set and nothing is read: the field keeps its text, which the next load
// action reads again. The top is the frames the last read counted in its
// file, the one the Load window names (a refused read's too).
void slab_arrow_activateCb(Widget w, XtPointer, XtPointer)
{
    const int64_t n = get_text_int(slabs_textField);
    int thickness = 1;
    switch (user_data_of(w)) {
    case 0:  // up: one frame more
        if (n + 1 > last_read_frame_count) {
            ask_slab_thickness_unshown(last_read_frame_count < 1 ? 1 : last_read_frame_count);
            return;
        }
        thickness = n + 1 < 1 ? 1 : int(n + 1);
        break;
    case 1:  // down: one frame less
        if (n - 1 < 1) {
            ask_slab_thickness_unshown(1);
            return;
        }
        thickness = int(n - 1);
        break;
    default: load_file_activateCb(nullptr, nullptr, nullptr); return;
    }
    set_text_int(slabs_textField, thickness);
    load_file_activateCb(nullptr, nullptr, nullptr);
}

// Loads when the thickness differs from the one asked before (the frames on
// screen, or those a refused read left asked, as the field showed them).
void slabs_activateCb(Widget, XtPointer, XtPointer)
{
    const int thickness = get_text_int(slabs_textField);
    const int previous = asked_slab_thickness();
    ask_slab_thickness(thickness);
    if (thickness != previous) load_file_activateCb(nullptr, nullptr, nullptr);
}

void stride_activateCb(Widget, XtPointer, XtPointer) { frame_stride = get_text_int(stride_textField); }

void increment_slabs_armCb(Widget w, XtPointer, XtPointer)
{
    // The arm comes before the toggle changes: it is about to become the opposite.
    increment_slabs = w && XmToggleButtonGetState(w) ? 0 : 1;
}

void traverse_next_activateCb(Widget w, XtPointer, XtPointer)
{
    if (w) XmProcessTraversal(w, XmTRAVERSE_NEXT_TAB_GROUP);
}

void hide_slab_widgets()
{
    if (slab_widgets_hidden == 1) return;
    slab_widgets_hidden = 1;
    if (standalone) return;
    for (Widget *w : slab_widgets)
        if (*w) XtUnmanageChild(*w);
}

void show_slab_widgets()
{
    if (slab_widgets_hidden == 0) return;
    slab_widgets_hidden = 0;
    if (standalone) return;
    for (Widget *w : slab_widgets)
        if (*w) XtManageChild(*w);
}

// ---- Shared with other windows ----

char *xmstring_first_line(XmString string)
{
    XmStringContext context;
    if (!string || !XmStringInitContext(&context, string)) return nullptr;
    char *result = nullptr;
    size_t length = 0;
    char *text = nullptr;
    XmStringCharSet tag = nullptr;
    XmStringDirection direction;
    Boolean separator = False;
    while (XmStringGetNextSegment(context, &text, &tag, &direction, &separator)) {
        const size_t n = text ? strlen(text) : 0;
        if (!result) {
            result = XtMalloc(Cardinal(n + 1));
        } else {
            result = XtRealloc(result, Cardinal(length + n + 2));
        }
        if (n) memcpy(result + length, text, n);
        length += n;
        result[length] = '\0';
        XtFree(text);
        XtFree(tag);
        text = nullptr;
        tag = nullptr;
        if (separator) break;
    }
    XmStringFreeContext(context);
    return result;
}

void show_file_in_load_window(const char *name)
{
    if (standalone || !name || !fcdir_textField) return;
    std::vector<char> base(name, name + strlen(name) + 1);
    basename_in_place(base.data());
    set_text_name(fcfile_textField, base.data());
    std::vector<char> dir(name, name + strlen(name) + 1);
    dirname_in_place(dir.data());
    if (dir[0]) {
        const std::string before = get_text_name(fcdir_textField);
        set_text_name(fcdir_textField, dir.data());
        if (before != dir.data()) list_files();
    }
    // The list marks the file on screen from the first load on, as every
    // step does after it; a link is listed with "@".
    if (!fc_list) return;
    int p = listed_position(base.data());
    if (p == 0) p = listed_position(std::string(base.data()) + "@");
    if (p <= 0) return;
    XmListDeselectAllItems(fc_list);
    XmListSelectPos(fc_list, p, False);
    int top = 0, visible = 0;
    XtVaGetValues(fc_list, XmNtopItemPosition, &top, XmNvisibleItemCount, &visible, nullptr);
    if (p < top)
        XmListSetPos(fc_list, p);
    else if (int64_t(p) >= int64_t(top) + visible)
        XmListSetBottomPos(fc_list, p);
}
