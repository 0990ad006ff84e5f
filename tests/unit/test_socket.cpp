// The remote-control input: splitting a client's bytes into commands, the
// parser and the commands that only set values, and the listening socket.
#include <gtest/gtest.h>

#include "app/socket_commands.h"
#include "app/socket_server.h"
#include "common/frame_request.h"
#include "common/globals.h"
#include "common/image_record.h"
#include "common/predictions.h"
#include "imagefiles/predictions.h"
#include "scoped_global.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace test_socket {

namespace {

// Commands handed over by the splitter are collected here and shared by note and split_chunks. The
// callback gets only a text and its length, so it has nowhere else to put them.
std::vector<std::string> seen;
// Built from pointer and length, so a zero byte inside a command is kept instead of ending the
// string.
void note(const char *text, size_t length) { seen.emplace_back(text, length); }

// Feeds the chunks one by one, as separate reads would deliver them, and returns a copy of the
// commands that came out, which the next call's clearing cannot touch.
std::vector<std::string> split_chunks(const std::vector<std::string> &chunks)
{
    seen.clear();
    static command_splitter splitter(note);
    // The splitter is static and outlives the call. Without this, the unfinished "exit" of one row
    // would be glued to the next row's "stride 2".
    splitter.clear();
    for (const std::string &c : chunks) splitter.feed(c.data(), c.size());
    return seen;
}

TEST(SocketSplitter, CommandsEndAtNewlinesOrTheWord)
{
    using v = std::vector<std::string>;
    // The explicit length of 10 keeps the bytes after the zero; built from the literal alone the
    // string would stop at "stride".
    const std::string zero("stride\0 1\n", 10);
    struct row {
        v chunks, commands;
    } rows[] = {
        // Two commands in one read run in order, newline included.
        {{"load_image a.img\nsave_image b.tif\n"}, {"load_image a.img\n", "save_image b.tif\n"}},
        // A command split over reads runs once its newline has come.
        {{"load_im", "age a.img", "\n"}, {"load_image a.img\n"}},
        // The word ends a command and is not part of it.
        {{"slab 3vesk_exec_commandslabs 2vesk_exec_command"}, {"slab 3", "slabs 2"}},
        {{"slab 3vesk_exec", "_command"}, {"slab 3"}},
        // Blank commands are dropped; text without an end waits.
        {{"\n  \t\r\n", "exit"}, {}},
        {{"stride 2\r\n"}, {"stride 2\r\n"}},
        // Whichever end comes first ends the command.
        {{"a\nbvesk_exec_commandc\n"}, {"a\n", "b", "c\n"}},
        // Zero bytes reach the parser with the command's length.
        {{zero}, {zero}},
    };
    for (const row &r : rows) EXPECT_EQ(split_chunks(r.chunks), r.commands) << r.chunks[0];
}

TEST(SocketSplitter, AnOverlongCommandIsDiscardedAndTheNextRuns)
{
    testing::internal::CaptureStderr();
    const std::string flood(3 * SOCKET_BUFFER_SIZE + 17, 'x');
    // Discarding lasts until the newline, so "still the long one" goes with the flood although it
    // came in a later chunk, and "stride 4" is the first command to run.
    EXPECT_EQ(split_chunks({flood, "still the long one\nstride 4\n"}), std::vector<std::string>{"stride 4\n"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("longer than 10240 bytes was discarded"), std::string::npos) << err;
    // Reported once per long command, not once per buffer.
    EXPECT_EQ(err.find("discarded"), err.rfind("discarded"));

    // One byte short of the buffer is an ordinary (refused later) command.
    const std::string fits(SOCKET_BUFFER_SIZE - 1, 'y');
    // With its newline this command is exactly SOCKET_BUFFER_SIZE bytes, the longest case expected
    // to come through whole.
    EXPECT_EQ(split_chunks({fits + "\n"}).size(), 1u);
}

TEST(SocketSplitter, TenThousandCommandsInAnyChunksArriveInOrder)
{
    std::string stream;
    std::vector<std::string> expected;
    for (int i = 0; i < 10000; i++) {
        // The newline belongs to the expected text because the splitter passes it on. For i = 100
        // the command is "100 3 1".
        expected.push_back(std::to_string(i) + " " + std::to_string(i % 97) + " 1\n");
        stream += expected.back();
    }
    // A fixed seed cuts the stream at the same places in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::string> chunks;
    for (size_t at = 0; at < stream.size();) {
        // From 1 to 3000 bytes, and no more than is left. The minimum of 1 keeps the loop moving.
        // A command is at most 10 bytes, so one chunk can hold hundreds and end in the middle of
        // another.
        const size_t n = std::min<size_t>(1 + random() % 3000, stream.size() - at);
        chunks.push_back(stream.substr(at, n));
        at += n;
    }
    EXPECT_EQ(split_chunks(chunks), expected);
}

// ---- The parser and the commands that set values --------------------------------

struct stderr_of {
    std::string text;
    // Runs the command while stderr is captured, so a temporary is enough to test one line. Only
    // the pointer is passed, so a command holding a zero byte needs parse_input with a length.
    // Google Test allows one stderr capture at a time: do not construct this inside another.
    explicit stderr_of(const char *command)
    {
        testing::internal::CaptureStderr();
        parse_input(command);
        text = testing::internal::GetCapturedStderr();
    }
    bool has(const char *part) const { return text.find(part) != std::string::npos; }
};

TEST(SocketCommands, KeywordsArgumentsAndBadInput)
{
    // The last read counted ten frames in its file.
    scoped_global<int> stride(frame_stride, 1), slab(current_slab, 0), thick(slab_thickness, 1),
        total(total_slabs, 10), counted(last_read_frame_count, 10), inc(increment_slabs, 0);

    EXPECT_TRUE(stderr_of("STRIDE 7\n").text.empty());
    EXPECT_EQ(frame_stride, 7);
    // A tab separates as well as a space, the carriage return is ignored, and a negative stride is
    // accepted.
    EXPECT_TRUE(stderr_of("stride\t-3\r\n").text.empty());
    EXPECT_EQ(frame_stride, -3);

    // The frames are asked of the next read: those on screen (the record's)
    // change only when it succeeds.
    struct row {
        const char *command;
        // A plain function pointer, so the request getters and lambdas without captures fit the
        // same column.
        int (*value)();
        // Frames are numbered from 1 in the command and from 0 in asked_slab, so 5 gives 4, while
        // 0 stays at 0. The thickness is held between 1 and the ten frames of the file: 99 gives
        // 10 and -4 gives 1.
        int expected;
    } rows[] = {
        {"set_slab 5\n", asked_slab, 4},
        {"set_slab 0\n", asked_slab, 0},
        {"set_slabs 99\n", asked_slab_thickness, 10},
        {"set_slabs 0\n", asked_slab_thickness, 1},
        {"set_slabs -4\n", asked_slab_thickness, 1},
        {"increment_slabs\n", [] { return increment_slabs; }, 1},
        {"increment_files\n", [] { return increment_slabs; }, 0},
    };
    for (const row &r : rows) {
        // Forgets the request of the row before, so each row is judged by its own command.
        drop_frame_request();
        // A marker that no row expects: a 0 or 1 found in increment_slabs afterwards must have
        // been written by the command, and any write to the other two shows.
        current_slab = slab_thickness = increment_slabs = 12345;
        EXPECT_TRUE(stderr_of(r.command).text.empty()) << r.command;
        EXPECT_EQ(r.value(), r.expected) << r.command;
        EXPECT_EQ(current_slab, 12345) << r.command << ": the frames on screen changed";
        EXPECT_EQ(slab_thickness, 12345) << r.command << ": the frames on screen changed";
    }
    drop_frame_request();

    // Refused commands say so and change nothing.
    frame_stride = 2;
    current_slab = 3;
    // The bad arguments include a number too large for a 32-bit int, and "1 2" is a spot line with
    // its third field missing.
    for (const char *bad : {"stride abc\n", "stride\n", "stride 99999999999\n", "set_slab abc\n",
                            "load_images x\n", "nonsense\n", "1 2\n"}) {
        EXPECT_TRUE(stderr_of(bad).has("Bad Input: \"")) << bad;
    }
    EXPECT_EQ(frame_stride, 2);
    EXPECT_EQ(current_slab, 3);

    // Too long, or holding a zero byte: refused whole, printed safely.
    const std::string longer = "stride 5 " + std::string(SOCKET_COMMAND_MAX, 'z') + "\n";
    // The text starts with a valid "stride 5", so cutting it to the limit and running the rest
    // would set 5. The stride must still be 2.
    EXPECT_TRUE(stderr_of(longer.c_str()).has("Bad Input: \"stride 5 zzz"));
    EXPECT_EQ(frame_stride, 2);
    testing::internal::CaptureStderr();
    // The 14 counts the zero byte and everything after it. Read as a C string this would be a
    // valid "stride 6", which is why the stride is checked again below.
    parse_input("stride 6\0\x1b[2J\n", 14);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\\x00\\x1B[2J"), std::string::npos) << err;
    EXPECT_EQ(frame_stride, 2);

    // The word alone and empty text do nothing.
    EXPECT_TRUE(stderr_of("vesk_exec_command").text.empty());
    EXPECT_TRUE(stderr_of("").text.empty());
}

TEST(SocketCommands, SpotTypesPacksAndSpotLines)
{
    scoped_global<int> kind(predictions_kind, 0), shown(image_shown, 0), pshown(predictions_shown, 0),
        loaded(predictions_loaded, 0);
    // The type table is global, so the entry is copied here and put back once the define_type
    // checks are done. The checks between are EXPECTs, which do not leave the test early.
    const spot_type before = spot_types[255];

    EXPECT_TRUE(stderr_of("define_type 255 color green radius 4.5\n").text.empty());
    EXPECT_FLOAT_EQ(spot_types[255].radius, 4.5f);
    // The indexes just outside the table at either end; 255, set above, is the last valid one.
    for (const char *bad : {"define_type 256 color red radius 2\n", "define_type -1 color red radius 2\n"}) {
        EXPECT_TRUE(stderr_of(bad).has("error: maximum of 256 spot types.\nInput: define_type")) << bad;
    }
    EXPECT_TRUE(stderr_of("define_type 3 color red\n").has("Bad Input"));
    EXPECT_TRUE(stderr_of("define_type 3 color red radius nan\n").has("Bad Input"));
    spot_types[255] = before;

    EXPECT_TRUE(stderr_of("box 12 8\n").text.empty());
    EXPECT_EQ(predictions.box_x, 12);
    EXPECT_EQ(predictions.box_y, 8);
    EXPECT_TRUE(stderr_of("box 12\n").has("Bad Input"));

    // Two announced, three sent: the third is refused; the pack reports two.
    EXPECT_TRUE(stderr_of("load_spots 2\n").text.empty());
    EXPECT_EQ(predictions_kind, PREDICTIONS_SOCKET);
    EXPECT_TRUE(stderr_of("10.5 20.25 3\n").text.empty());
    // Leading blanks and words after the third field do not spoil a spot line.
    EXPECT_TRUE(stderr_of("  11 21 4 and more\n").text.empty());
    EXPECT_TRUE(stderr_of("12 22 5\n").has("Warning: sending too many spots...\n"));
    // An ASSERT, because the lines below index items 0 and 1.
    ASSERT_EQ(predictions.count, 2);
    EXPECT_FLOAT_EQ(predictions.items[0].x, 10.5f);
    EXPECT_FLOAT_EQ(predictions.items[0].y, 20.25f);
    EXPECT_EQ(predictions.items[1].type, 4);
    EXPECT_TRUE(stderr_of("end_of_pack\n").has("Read 2 spots.\n"));
    EXPECT_EQ(predictions_shown, 1);
    EXPECT_EQ(predictions_loaded, 1);

    // Three announced, two sent: the pack says so and keeps the two.
    stderr_of("load_spots 3\n");
    stderr_of("1 1 0\n");
    stderr_of("2 2 0\n");
    EXPECT_TRUE(stderr_of("end_of_pack\n").has("Warning: Expected 3 but Read 2 spots.\n"));
    EXPECT_EQ(predictions.count, 2);

    // Types outside the table and positions that are no numbers are refused.
    stderr_of("load_spots 1\n");
    EXPECT_TRUE(stderr_of("5 5 256\n").has("is not from 0 to 255"));
    EXPECT_TRUE(stderr_of("5 5 -1\n").has("is not from 0 to 255"));
    EXPECT_TRUE(stderr_of("nan 5 1\n").has("Bad Input"));
    EXPECT_TRUE(stderr_of("inf 5 1\n").has("Bad Input"));
    EXPECT_EQ(predictions.count, 0);

    // Counts that cannot be: refused, the list untouched.
    stderr_of("load_spots 1\n");
    // One stored spot gives the refused counts something to lose: both it and the capacity of 1
    // must survive them.
    stderr_of("7 7 1\n");
    for (const char *bad :
         {"load_spots -1\n", "load_spots 10000001\n", "load_spots 99999999999999\n", "load_spots x\n"}) {
        EXPECT_FALSE(stderr_of(bad).text.empty()) << bad;
    }
    EXPECT_EQ(predictions.count, 1);
    EXPECT_EQ(predictions.capacity, 1);
    // Zero is a valid count: it empties the list and opens a pack that ends without a warning.
    EXPECT_TRUE(stderr_of("load_spots 0\n").text.empty());
    EXPECT_TRUE(stderr_of("end_of_pack\n").has("Read 0 spots.\n"));
}

TEST(SocketCommands, TheTableIsInRecognitionOrder)
{
    size_t n = 0;
    const socket_command *table = socket_command_table(&n);
    std::vector<std::string> words;
    // The entry for spot lines has a null keyword, which must not be made into a std::string, so a
    // label stands in for it.
    for (size_t i = 0; i < n; i++) words.push_back(table[i].keyword ? table[i].keyword : "(spot line)");
    // clang-format off
    const std::vector<std::string> expected = {
        "load_image",  "save_image",  "slab",         "slabs",        "set_slab",        "set_slabs",
        "stride",      "colors",      "contrast_min", "contrast_max", "increment_slabs", "increment_files",
        "group",       "padsmooth",   "weak_data",    "small_spots",  "box",             "define_type",
        "load_spots",  "(spot line)", "end_of_pack",  "raise_window", "lower_window",    "rings",
        "print_header", "exit",       "vesk_exec_command"};
    // clang-format on
    EXPECT_EQ(words, expected);
}

// ---- The listening socket ----------------------------------------------------------

struct env_var {
    const char *name;
    // A null value removes the variable for the scope, which is how the default address is tested.
    // The name is kept as a pointer and must outlive the object.
    explicit env_var(const char *n, const char *value) : name(n)
    {
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~env_var() { unsetenv(name); }
};

std::string bound_address(int fd)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// Returns a connected descriptor that the caller closes, or -1 with nothing left open.
int connect_to(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(SocketServer, LoopbackByDefaultAndTheNamedAddressOnRequest)
{
    {
        env_var unset(SOCKET_ADDRESS_VARIABLE, nullptr);
        // Port 0 lets the kernel pick a free port, so the test cannot collide with a running
        // server; socket_bound_port then tells which one it was.
        const int fd = api_socket(0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(bound_address(fd), "127.0.0.1");
        EXPECT_GT(socket_bound_port(fd), 0);
        EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        close(fd);
    }
    {
        env_var any(SOCKET_ADDRESS_VARIABLE, "0.0.0.0");
        const int fd = api_socket(0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(bound_address(fd), "0.0.0.0");
        close(fd);
    }
    // A host name, a number above 255, an IPv6 address and an address with text after it: the
    // whole value must be a dotted IPv4 address.
    for (const char *bad : {"localhost", "256.1.1.1", "::1", "1.2.3.4; rm -rf /"}) {
        env_var named(SOCKET_ADDRESS_VARIABLE, bad);
        testing::internal::CaptureStderr();
        EXPECT_EQ(api_socket(0), -1) << bad;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("is not an IPv4 address"), std::string::npos);
    }
    testing::internal::CaptureStderr();
    // Ports end at 65535, so this one is refused. The message is captured only to keep it out of
    // the test's output.
    EXPECT_EQ(api_socket(70000), -1);
    testing::internal::GetCapturedStderr();
}

TEST(SocketServer, AcceptsOnAnyDescriptorAndReadsCommands)
{
    env_var unset(SOCKET_ADDRESS_VARIABLE, nullptr);
    scoped_global<int> stride(frame_stride, 1);
    int listener = api_socket(0);
    ASSERT_GE(listener, 0);
    // Far above what a descriptor set holds, when the limit allows it.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur > 2000) {
        // Gives the lowest free descriptor from 1500 up for the same listening socket, which
        // therefore stays open when the first descriptor is closed.
        const int high = fcntl(listener, F_DUPFD_CLOEXEC, 1500);
        ASSERT_GE(high, 1500);
        close(listener);
        listener = high;
    }
    const int port = socket_bound_port(listener);
    EXPECT_EQ(check_for_connection(listener), -1);  // nobody waiting

    // The kernel completes the connection from the listener's queue, so connecting before the
    // server accepts does not block this single thread.
    const int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    const int client = check_for_connection(listener);
    ASSERT_GE(client, 0);
    EXPECT_NE(fcntl(client, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(read_socket_input(client), 0);  // nothing sent yet: no wait, no end

    const std::string text = "stride 9\nstride 1";
    ASSERT_EQ(write(peer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    int kept = 0;
    // Reading does not wait, so it is repeated until the first command has taken effect; the bound
    // keeps a failure from hanging the test.
    for (int i = 0; i < 1000 && frame_stride != 9; i++) kept = read_socket_input(client);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(frame_stride, 9);
    close(peer);
    int end = 0;
    // Zero means the client is still connected and -1 that its input has ended. Had the leftover
    // "stride 1" run at the end, the stride would be 1 instead of 9.
    for (int i = 0; i < 100000 && end == 0; i++) end = read_socket_input(client);
    EXPECT_EQ(end, -1);
    EXPECT_EQ(frame_stride, 9);  // the unfinished command never ran
    close(client);
    close(listener);
}

}  // namespace

}  // namespace test_socket
