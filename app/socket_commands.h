// Remote-control commands as a table: one row per keyword and what it runs.
// The server's parser takes a command line's first word, looks it up in the
// table (rows in the order they are recognised, keywords compared without
// regard to case) and runs the row with the rest of the line. A line that
// starts with two numbers and a type (a spot of a "load_spots" pack) is
// recognised by its form, not by a keyword. A new command is one more row in
// the table, beside the parser in app/socket_commands.cpp.
#pragma once

#include <cstddef>

struct socket_command {
    const char *keyword;
    // argument: the rest of the line after blanks and tabs, without its
    // newline and carriage returns; line: the whole command as received.
    void (*run)(const char *argument, const char *line);
};

// The first row whose keyword equals the word (ignoring case), or null.
const socket_command *find_socket_command(const socket_command *table, size_t count, const char *word);
