// Small string tests shared by the readers, the loader and the application.
#include "common/strings.h"

#include <cstring>
#include <strings.h>

int ends_with(const char *text, const char *suffix)
{
    if (!text || !suffix) return 0;
    size_t lt = strlen(text), ls = strlen(suffix);
    return ls <= lt && memcmp(text + lt - ls, suffix, ls) == 0 ? 1 : 0;
}

int ends_with(const std::string &text, const char *suffix) { return ends_with(text.c_str(), suffix); }

int ends_with_stem(const char *text, const char *suffix)
{
    return ends_with(text, suffix) && strlen(text) > strlen(suffix) ? 1 : 0;
}

int ends_with_nocase(const char *text, const char *suffix)
{
    if (!text || !suffix) return 0;
    size_t lt = strlen(text), ls = strlen(suffix);
    if (ls > lt) return 0;
    return strcasecmp(text + lt - ls, suffix) == 0 ? 1 : 0;
}

int starts_with_nocase(const char *text, const char *prefix)
{
    if (!text || !prefix) return 0;
    return strncasecmp(text, prefix, strlen(prefix)) == 0 ? 1 : 0;
}

int equals_nocase(const char *a, const char *b)
{
    if (!a || !b) return 0;
    return strcasecmp(a, b) == 0 ? 1 : 0;
}
