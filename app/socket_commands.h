// The remote commands: one line from the remote-control client (see
// app/socket_server.h) is split into a keyword and an argument, and the first
// row of the command table whose keyword matches (ignoring case) runs with the
// argument. A line that starts with two numbers and a type (a spot of a
// "load_spots" pack) is recognised by its form, not by a keyword: its row has
// no keyword. A new command is one more row in the table
// (app/socket_commands.cpp). Nothing is ever sent back to the client: the
// commands act on the windows, on files and on standard error.
#pragma once

#include <cstddef>
#include <string>

struct socket_command {
    const char *keyword;  // null: the spot line, recognised by its form
    // argument: the rest of the line after blanks and tabs, without its
    // newline and carriage returns; line: the whole command as received.
    void (*run)(const char *argument, const char *line);
};

// The first row whose keyword equals the word (ignoring case), or null.
const socket_command *find_socket_command(const socket_command *table, size_t count, const char *word);

// The viewer's commands, in the order they are recognised.
const socket_command *socket_command_table(size_t *count);

// Longest command the parser takes, in characters.
constexpr size_t SOCKET_COMMAND_MAX = 1023;

// Runs one command line (its newline, when it has one, included). Longer
// lines, lines with a zero byte and unknown commands are reported on standard
// error as bad input and change nothing.
void parse_input(const char *text);
void parse_input(const char *text, size_t length);

// Text received from a peer, made safe to print: control characters other
// than the newline and the tab, and bytes above 126, are written as \xNN.
std::string printable(const char *text);
std::string printable(const char *text, size_t length);

// "Bad Input: "line"" on standard error: the line made printable, without
// its newline; of a line longer than SOCKET_COMMAND_MAX only the first
// SOCKET_BAD_INPUT_ECHO_MAX bytes, then "..." and its length.
void report_bad_input(const char *line);
void report_bad_input(const char *line, size_t length);
constexpr size_t SOCKET_BAD_INPUT_ECHO_MAX = 200;

// The integer at the start of the text (after blanks and tabs); false when
// there is none or it does not fit an int. *end, when given, is set behind it.
bool leading_int(const char *text, int *value, const char **end = nullptr);

// A line of the form "x y type": two finite floating-point numbers and an
// integer at its start. Fills the three values when it is one.
bool read_spot_line(const char *text, float *x, float *y, long *type);

// The spot commands (app/socket_spots.cpp) and "save_image"
// (app/socket_save.cpp), rows of the table.
void socket_box(const char *argument, const char *line);
void socket_define_type(const char *argument, const char *line);
void socket_load_spots(const char *argument, const char *line);
void socket_spot_line(const char *argument, const char *line);
void socket_end_of_pack(const char *argument, const char *line);
void socket_save_image(const char *argument, const char *line);

// Most spots one "load_spots" pack may announce.
constexpr int SOCKET_SPOTS_MAX = 10000000;
