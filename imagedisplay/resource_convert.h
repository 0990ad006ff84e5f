// Conversion of a resource string to any named resource type through the
// toolkit's registered converters.
#pragma once

#include <X11/Intrinsic.h>

// Converts text from "String" to the named type for the widget. *converted is
// 0 on failure (and 0 is returned). On success the value is the address of the
// converted value for "String", "Double" and "Float", otherwise the value
// itself, sign-extended from the size the toolkit reports. size is ignored.
XtArgVal convert_string_resource(Widget w, const char *text, const char *type_name, int size, Boolean *converted);
