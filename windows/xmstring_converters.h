// The program's String to XmString and String to XmStringTable resource
// converters, which replace the toolkit's. Plain text converts as Motif's own
// converter would (newlines become separators); text beginning with "::" is
// read in a small segment language:
//
//   ::"text"                 one segment in the default tag
//   ::#tag"text"             a segment in a font-list tag
//   ::#tag:t"text"           ... followed by a separator (:f or none: no separator)
//   ::#tag:t:r"text"         ... written right to left (:l left to right)
//   ::plain text             one segment to the end, no directives
//
// with backslash escapes \n \t \r \f \v and \<any> in segment text. A table
// text is split into items at commas and newlines outside double quotes and
// not escaped by a backslash.
#pragma once

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

// Last results, returned by address when the caller gives no storage.
extern XmString converted_xmstring;
extern XmString *converted_xmstring_table;

Boolean cvtStringToXmString(Display *dpy, XrmValue *args, Cardinal *num_args, XrmValue *from, XrmValue *to,
                            XtPointer *converter_data);
Boolean cvtStringToXmStringTable(Display *dpy, XrmValue *args, Cardinal *num_args, XrmValue *from, XrmValue *to,
                                 XtPointer *converter_data);

// Destructors the toolkit calls when it releases a converted value.
void free_xmstring_value(XtAppContext app, XrmValue *to, XtPointer converter_data, XrmValue *args,
                         Cardinal *num_args);
void free_xmstring_table_value(XtAppContext app, XrmValue *to, XtPointer converter_data, XrmValue *args,
                               Cardinal *num_args);

// Installs both converters on the application context (uncached); a second
// call replaces the first with the same converters.
void register_xmstring_converters(XtAppContext app);
