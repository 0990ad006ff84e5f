// Looking a command word up in a command table.
#include "app/socket_commands.h"

#include <strings.h>

const socket_command *find_socket_command(const socket_command *table, size_t count, const char *word)
{
    if (!word) return nullptr;
    for (size_t i = 0; table && i < count; i++)
        if (table[i].keyword && strcasecmp(table[i].keyword, word) == 0) return &table[i];
    return nullptr;
}
