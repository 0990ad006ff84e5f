// Looking a key up in a key table.
#include "app/key_bindings.h"

#include <cstdio>
#include <cstring>

// A table scan and a small line editor for typed positions. Neither keeps state of its own, so the
// text typed so far lives in the caller's buffer from one call to the next.
const key_binding *find_key_binding(const key_binding *table, size_t count, KeySym key)
{
    for (size_t i = 0; table && i < count; i++)
        if (table[i].key == key) return &table[i];
    return nullptr;
}

int collect_typed_key(char c, char *buffer, size_t size, int width, int height, int *x, int *y)
{
    if (!buffer || size == 0) return 0;
    const size_t used = strnlen(buffer, size - 1);
    buffer[used] = '\0';
    switch (c) {
    case 21:  // Ctrl-U
        buffer[0] = '\0';
        return 0;
    case '\r': {
        int a = -1, b = -1;
        // With fewer than two numbers b, or both, stays -1 and the range test refuses it: "12"
        // alone gives a = 12, b = -1.
        sscanf(buffer, "%d %d\n", &a, &b);
        buffer[0] = '\0';
        if (a < 0 || a >= width || b < 0 || b >= height) return 0;
        if (x) *x = a;
        if (y) *y = b;
        return 1;
    }
    default: break;
    }
    const bool digit = c >= '0' && c <= '9';
    if (!(digit || c == ' ' || c == '\t' || c == ',')) return 0;
    if (used + 1 >= size) return 0;  // full: further characters wait for Return or Ctrl-U
    buffer[used] = c == ',' ? ' ' : c;
    buffer[used + 1] = '\0';
    return 0;
}
