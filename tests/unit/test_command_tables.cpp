// The key and remote-command tables: a key or a command word finds its row.
#include <gtest/gtest.h>

#include "app/key_bindings.h"
#include "app/socket_commands.h"

#include <X11/keysym.h>

#include <string>

namespace test_command_tables {

namespace {

int key_runs = 0;
void count_key(Widget, XKeyEvent *) { ++key_runs; }
std::string socket_argument;
// Copies the argument into a string, so the check after the call does not depend on the caller's
// buffer.
void note_argument(const char *argument, const char *) { socket_argument = argument; }

TEST(CommandTables, KeysAndWordsFindTheirRows)
{
    // XK_p and XK_P are different keysyms, so unlike command words, keys are told apart by case.
    const key_binding keys[] = {
        {XK_question, false, count_key},
        {XK_p, false, count_key},
        {XK_P, false, count_key},
        {XK_h, true, count_key},
    };
    // Comparing addresses proves which row was found; the handlers could not, since all rows share
    // one.
    EXPECT_EQ(find_key_binding(keys, 4, XK_P), &keys[2]);
    EXPECT_EQ(find_key_binding(keys, 4, XK_h), &keys[3]);
    EXPECT_TRUE(find_key_binding(keys, 4, XK_h)->needs_image);
    EXPECT_EQ(find_key_binding(keys, 4, XK_z), nullptr);
    // With a count of 0 the table pointer must not be read.
    EXPECT_EQ(find_key_binding(nullptr, 0, XK_h), nullptr);
    // Null arguments are fine here because count_key uses neither.
    find_key_binding(keys, 4, XK_question)->run(nullptr, nullptr);
    EXPECT_EQ(key_runs, 1);

    const socket_command commands[] = {
        {"load_image", note_argument},
        {"slab", note_argument},
        {"slabs", note_argument},
        {"exit", note_argument},
    };
    // Whole words only, without regard to case, the first row that matches.
    EXPECT_EQ(find_socket_command(commands, 4, "SLAB"), &commands[1]);
    // "slab" is a prefix of "slabs", so a prefix match would stop one row too early.
    EXPECT_EQ(find_socket_command(commands, 4, "slabs"), &commands[2]);
    EXPECT_EQ(find_socket_command(commands, 4, "Load_Image"), &commands[0]);
    EXPECT_EQ(find_socket_command(commands, 4, "load"), nullptr);
    EXPECT_EQ(find_socket_command(commands, 4, ""), nullptr);
    EXPECT_EQ(find_socket_command(commands, 4, nullptr), nullptr);
    // The handler takes the argument and a second string holding the whole line; only the first is
    // recorded.
    find_socket_command(commands, 4, "exit")->run("now", "exit now\n");
    EXPECT_EQ(socket_argument, "now");
}

}  // namespace

}  // namespace test_command_tables
