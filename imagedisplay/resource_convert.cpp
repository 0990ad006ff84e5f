// Conversion of a resource string to any named type.
#include "imagedisplay/resource_convert.h"

#include <cstdint>
#include <cstring>

#include <X11/StringDefs.h>

XtArgVal convert_string_resource(Widget w, const char *text, const char *type_name, int size, Boolean *converted)
{
    Boolean dummy;
    if (!converted) converted = &dummy;
    *converted = False;
    if (!w || !text || !type_name) return 0;

    XrmValue from, to;
    from.addr = const_cast<char *>(text);
    from.size = static_cast<unsigned int>(strlen(text) + 1);
    to.addr = nullptr;
    to.size = 0;
    if (!XtConvertAndStore(w, XtRString, &from, type_name, &to) || !to.addr) return 0;
    *converted = True;

    if (strcmp(type_name, "String") == 0 || strcmp(type_name, "Double") == 0 || strcmp(type_name, "Float") == 0)
        return reinterpret_cast<XtArgVal>(to.addr);

    switch (to.size) {
    case 1: {
        signed char c;
        memcpy(&c, to.addr, 1);
        return static_cast<XtArgVal>(c);
    }
    case 2: {
        int16_t s;
        memcpy(&s, to.addr, 2);
        return static_cast<XtArgVal>(s);
    }
    case 4: {
        int32_t i;
        memcpy(&i, to.addr, 4);
        return static_cast<XtArgVal>(i);
    }
    default: {
        // Read no more than the toolkit stored: a short odd-sized value is
        // taken as far as it goes.
        int64_t v = 0;
        memcpy(&v, to.addr, to.size < sizeof v ? to.size : sizeof v);
        return static_cast<XtArgVal>(v);
    }
    }
}
