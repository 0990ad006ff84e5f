// Autoload and the first load: the start-up work procedure's load of the
// named image, or the polling of the autoload status file.
#pragma once

#include <X11/Intrinsic.h>
#include <cstddef>
#include <cstdio>

extern int autoload_started;
constexpr size_t XFORM_STATUS_PATH_SIZE = 128;
extern char xform_status_path[XFORM_STATUS_PATH_SIZE];
extern FILE *xform_status_file;
extern int xform_count, prev_xform_count;

// The first call loads the named image and predictions or starts autoload;
// with autoload on, every call polls the status file and re-arms a 2000 ms timer.
void autoload_poll(XtPointer client_data, XtIntervalId *id);

// Counter and image path of the status file's first line ("%d%*[ \t]%[^\n]",
// trailing blanks removed). Returns the counter (0 when there is none); the
// path is empty when the line holds none.
int parse_status_line(const char *line, char *path, size_t path_size);
