// Looking a key up in a key table.
#include "app/key_bindings.h"

const key_binding *find_key_binding(const key_binding *table, size_t count, KeySym key)
{
    for (size_t i = 0; table && i < count; i++)
        if (table[i].key == key) return &table[i];
    return nullptr;
}
