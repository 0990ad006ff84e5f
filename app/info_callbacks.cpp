// The Info window's callbacks: the header of the current image in the text
// view, or the object listing of an HDF5 file in the list view (data sets of
// two or more dimensions in bold), and a double click in the list that loads
// the file again with the picked data set.
#include "windows/info_window.h"

#include "app/messages.h"
#include "common/display_state.h"
#include "common/file_types.h"
#include "common/globals.h"
#include "common/helpers.h"
#include "common/image_record.h"
#include "common/safety.h"
#include "common/strings.h"
#include "imagedisplay/visuals.h"
#include "imagefiles/hdf5/hdf5_listing.h"
#include "imagefiles/image_store.h"
#include "windows/load_window.h"
#include "windows/widgets.h"

#include <Xm/List.h>
#include <Xm/Text.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

const char INFO_FONT_TAG[] = "MY_FONT";
const char INFO_BOLD_FONT_TAG[] = "MY_BOLD_FONT";

namespace {

// Items go into the list in batches of this many.
constexpr int LIST_BATCH = 10;

// What each item of the list picks, as the file stores the name (the list
// shows it as its font can: latin1_text), by position as last filled.
std::vector<std::string> list_picks;

bool have_window() { return !standalone && infoWindow && infotext && ScrolledinfoWindow; }

void manage(Widget w, bool on)
{
    if (!w) return;
    if (on)
        XtManageChild(w);
    else
        XtUnmanageChild(w);
}

// The list view is the list in its own scrolled window inside the paned window.
void show_list_view(bool on)
{
    if (!infolist) return;
    manage(XtParent(infolist), on);
    manage(infolist, on);
}

void show_text_view(bool on)
{
    manage(infotext, on);
    manage(ScrolledinfoWindow, on);
}

// The list's two fonts, regular and bold by tag, made on the first fill.
void set_list_fonts()
{
    static bool made = false;
    if (made) return;
    made = true;
    XmFontList fonts = nullptr;
    const struct {
        const char *tag;
        int role;
    } entries[] = {{INFO_FONT_TAG, FONT_FIELD}, {INFO_BOLD_FONT_TAG, FONT_LABEL}};
    for (const auto &e : entries) {
        XFontStruct *font = font_structs[e.role];
        if (!font) continue;  // that tag then shows in the list's default font
        XmFontListEntry entry =
            XmFontListEntryCreate(const_cast<char *>(e.tag), XmFONT_IS_FONT, static_cast<XtPointer>(font));
        fonts = XmFontListAppendEntry(fonts, entry);
        XmFontListEntryFree(&entry);
    }
    if (fonts) {
        XtVaSetValues(infolist, XmNfontList, fonts, nullptr);
        XmFontListFree(fonts);
    }
}

void add_items(std::vector<XmString> &items)
{
    if (items.empty()) return;
    XmListAddItems(infolist, items.data(), int(items.size()), 0);
    for (XmString s : items) XmStringFree(s);
    items.clear();
}

}  // namespace

std::string info_pick_path(const std::string &entry)
{
    std::string path = entry.substr(0, entry.find(" ="));
    const size_t arrow = path.find("-> ");
    // A link line: its target, when there is one and it is a path of this
    // file. An external link's target names another file ("file" or
    // "file ( object )"): the link's own path is what the reader follows, to
    // the file beside this one.
    if (arrow != std::string::npos && arrow + 3 < path.size()) {
        if (path[arrow + 3] == '/')
            path = path.substr(arrow + 3);
        else if (arrow > 0 && path[arrow - 1] == ' ')
            path = path.substr(0, arrow - 1);
    }
    return path;
}

void info_close_activateCb(Widget, XtPointer, XtPointer)
{
    if (infoWindow) XtUnmanageChild(infoWindow);
}

void fill_info_list()
{
    if (!have_window() || !infolist) return;
    const char *listing = hdf5_header_listing();
    show_text_view(false);
    // The hidden text view holds the listing too; it is replaced, never
    // appended to, so that it does not grow with every load.
    XmTextSetString(infotext, const_cast<char *>(latin1_lines(listing ? listing : "").c_str()));
    set_list_fonts();
    XmListDeleteAllItems(infolist);
    list_picks.clear();
    std::vector<XmString> items;
    items.reserve(LIST_BATCH);
    if (listing) {
        // Lines are taken whole, however long; text after the last line end is
        // not listed. Each shows as the list's fonts of Latin-1 can show it.
        std::string line;
        for (const char *p = listing; *p;) {
            const char *end = strchr(p, '\n');
            if (!end) break;
            line.assign(p, size_t(end - p));
            const char *tag = scan_dimensions(line.c_str()) ? INFO_BOLD_FONT_TAG : INFO_FONT_TAG;
            list_picks.push_back(hdf5_stored_name_on_line(list_picks.size(), info_pick_path(line)));
            items.push_back(
                XmStringCreate(const_cast<char *>(latin1_text(line).c_str()), const_cast<char *>(tag)));
            if (int(items.size()) == LIST_BATCH) add_items(items);
            p = end + 1;
        }
    }
    add_items(items);
    show_list_view(true);
}

void update_info_list()
{
    if (dataset_from_info_list != 1 && hdf5_header_listing()) fill_info_list();
}

void refresh_info_window()
{
    if (!have_window()) return;
    XmTextSetString(infotext, const_cast<char *>(""));
    if (file_type == FT_HDF5) {
        update_info_list();
    } else {
        show_list_view(false);
        show_text_view(true);
        XmTextInsert(infotext, XmTextGetLastPosition(infotext),
                     const_cast<char *>(latin1_lines(saved_header_text).c_str()));
    }
    XmTextSetTopCharacter(infotext, 0);
    XmTextShowPosition(infotext, 0);
    if (display) XSync(display, False);
}

void image_header_activateCb(Widget, XtPointer, XtPointer)
{
    if (!have_window()) return;
    raise_window(infoWindow);
    refresh_info_window();
}

void show_failed_read_header(bool hdf5_listing)
{
    if (!have_window()) return;
    // Autoload tries a file that is not whole yet (a master whose data file
    // is still to come) at every poll: the window comes forward at the first
    // failure only; later tries refresh it where it is, and the keyboard stays
    // with whatever program has it.
    const bool raise = !autoload_retrying;
    // The image on screen keeps its type: the failed file's listing is shown
    // whatever that type is.
    if (hdf5_listing && !hdf5_header_listing()) {
        if (raise) raise_window(infoWindow);
        refresh_info_window();
        return;
    }
    if (raise) raise_window(infoWindow);
    XmTextSetString(infotext, const_cast<char *>(""));
    if (!hdf5_listing) {
        // The failed file's header text, shown once: the header of the image
        // on screen (saved_header_text) stays, for the next refresh and the
        // remote print_header.
        show_list_view(false);
        show_text_view(true);
        XmTextInsert(infotext, XmTextGetLastPosition(infotext),
                     const_cast<char *>(latin1_lines(header_text).c_str()));
    } else {
        update_info_list();
        show_text_view(false);
        show_list_view(true);
    }
    XmTextSetTopCharacter(infotext, 0);
    XmTextShowPosition(infotext, 0);
    if (display) XSync(display, False);
}

void info_list_defaultActionCb(Widget, XtPointer, XtPointer call_data)
{
    const XmListCallbackStruct *pick = static_cast<const XmListCallbackStruct *>(call_data);
    if (!pick) return;
    // The name the file stores, never the text shown (a name of characters
    // the font lacks, or of a newline, shows escaped).
    if (pick->item_position < 1 || size_t(pick->item_position) > list_picks.size()) {
        fprintf(stderr, "No such itemB: %d\n", pick->item_position);
        return;
    }
    const std::string path = list_picks[size_t(pick->item_position) - 1];
    // The path is taken whole or not at all.
    if (path.size() >= HDF5_DATASET_NAME_SIZE) {
        post_formatted("vesk: data set name too long (%zu characters, at most %zu)", path.size(),
                       HDF5_DATASET_NAME_SIZE - 1);
        return;
    }
    copy_bounded(hdf5_dataset_names[0], HDF5_DATASET_NAME_SIZE, path.c_str());
    // While it is set the reader tries the pick alone and the list keeps the
    // listing of the file being read again.
    dataset_from_info_list = 1;
    load_file_activateCb(nullptr, nullptr, nullptr);
    dataset_from_info_list = 0;
}
