// Stand-ins for two definitions that other modules own, so that the label
// pixmaps link and can be tested before those modules are joined in: the
// application shell of the start-up and the display module's resource
// conversion. Both are weak; the real definitions replace them when they are
// linked in, and this file can then go.
#include <cstdint>
#include <cstring>

#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>

__attribute__((weak)) Widget top_level = nullptr;

__attribute__((weak)) XtArgVal convert_resource_with_fallback(Widget w, const char *value,
                                                              const char *type_name, int size,
                                                              Boolean *converted)
{
    Boolean ignored;
    if (!converted) converted = &ignored;
    *converted = False;
    if (!w || !value || !type_name) return 0;
    XrmValue from, to;
    from.addr = const_cast<char *>(value);
    from.size = static_cast<unsigned int>(strlen(value) + 1);
    to.addr = nullptr;
    to.size = 0;
    if (!XtConvertAndStore(w, XtRString, &from, type_name, &to) || !to.addr) return 0;
    *converted = True;
    switch (to.size) {
    case 1: return static_cast<XtArgVal>(*reinterpret_cast<signed char *>(to.addr));
    case 2: {
        int16_t v;
        memcpy(&v, to.addr, 2);
        return static_cast<XtArgVal>(v);
    }
    case 4: {
        int32_t v;
        memcpy(&v, to.addr, 4);
        return static_cast<XtArgVal>(v);
    }
    default: {
        int64_t v = 0;
        memcpy(&v, to.addr, to.size < sizeof v ? to.size : sizeof v);
        return static_cast<XtArgVal>(v);
    }
    }
}
