// The remote-control server with several clients at once: each client's text
// waits in a buffer of its own, and what the server echoes of a peer's text
// is bounded and shows no newline of the command.
#include <gtest/gtest.h>

#include "app/socket_commands.h"
#include "app/socket_server.h"
#include "common/globals.h"
#include "scoped_global.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace test_socket_clients {

namespace {

struct stderr_of_line {
    std::string text;
    explicit stderr_of_line(const std::string &line)
    {
        testing::internal::CaptureStderr();
        parse_input(line.data(), line.size());
        text = testing::internal::GetCapturedStderr();
    }
};

TEST(SocketEcho, BadInputShowsTheCommandWithoutItsLineEnd)
{
    struct row {
        std::string line, expected;
    } rows[] = {
        {"sync_1\n", "Bad Input: \"sync_1\"\n"},    {"sync_2\r\n", "Bad Input: \"sync_2\"\n"},
        {"sync_3", "Bad Input: \"sync_3\"\n"},      {"two\nlines\n", "Bad Input: \"two\nlines\"\n"},
        {"bell\a\n", "Bad Input: \"bell\\x07\"\n"}, {"rings 3.0 abc\n", "Bad Input: \"rings 3.0 abc\"\n"},
    };
    for (const row &r : rows) EXPECT_EQ(stderr_of_line(r.line).text, r.expected) << r.line;
}

TEST(SocketEcho, LongTextIsEchoedByItsStartAndLength)
{
    // A line over the parser's limit: 200 bytes of it, then its length.
    const std::string line = "stride " + std::string(5000, '9') + "\n";
    const std::string err = stderr_of_line(line).text;
    EXPECT_EQ(err, "Bad Input: \"" + line.substr(0, SOCKET_BAD_INPUT_ECHO_MAX) + "\"... (5007 bytes)\n");

    // Noise is shown printable: each byte as at most four characters.
    std::string noise;
    for (int i = 0; i < 4000; i++) noise += char(128 + i % 100);
    const std::string echo = peer_text_echo(noise.data(), noise.size());
    EXPECT_LE(echo.size(), 4 * SOCKET_ECHO_MAX + 40) << echo;
    EXPECT_NE(echo.find("\"... (4000 bytes)"), std::string::npos) << echo;
    EXPECT_EQ(echo.substr(0, 5), "\"\\x80");

    EXPECT_EQ(peer_text_echo("exit", 4), "\"exit\" (4 bytes)");
    EXPECT_EQ(peer_text_echo("x", 1), "\"x\" (1 byte)");
    const std::string exact(SOCKET_ECHO_MAX, 'a');
    EXPECT_EQ(peer_text_echo(exact.data(), exact.size()), "\"" + exact + "\" (200 bytes)");
}

// One end of a local stream connection for the server, one for the client.
struct connection {
    int server = -1, client = -1;
    connection()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0) {
            server = fds[0];
            client = fds[1];
        }
    }
    ~connection()
    {
        if (server >= 0) close(server);
        if (client >= 0) close(client);
    }
    void send(const std::string &text) const
    {
        ASSERT_EQ(write(client, text.data(), text.size()), ssize_t(text.size()));
    }
    int read() const { return read_socket_input(server); }
};

TEST(SocketClients, EachClientCompletesOnlyItsOwnLine)
{
    scoped_global<int> stride(frame_stride, 1);
    connection a, b;
    ASSERT_GE(a.server, 0);
    ASSERT_GE(b.server, 0);
    a.send("stri");
    EXPECT_EQ(a.read(), 0);
    b.send("stride 4\n");
    EXPECT_EQ(b.read(), 0);
    EXPECT_EQ(frame_stride, 4);
    // Had the two shared a buffer, this would read "stristride 4\nde 7".
    a.send("de 7\n");
    EXPECT_EQ(a.read(), 0);
    EXPECT_EQ(frame_stride, 7);

    // A client that leaves mid-line: its text is dropped and said so, with
    // its length; the other client's half line is not touched.
    b.send("stride 9");
    EXPECT_EQ(b.read(), 0);
    a.send("stride 2");
    EXPECT_EQ(a.read(), 0);
    close(a.client);
    a.client = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(a.read(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vesk: unfinished command dropped: \"stride 2\" (8 bytes)\n");
    EXPECT_EQ(frame_stride, 7);
    b.send("1\n");
    EXPECT_EQ(b.read(), 0);
    EXPECT_EQ(frame_stride, 91);
}

// An over-long line (no newline in 10240 bytes) cut off by the client's
// leaving is reported once, as over-long: its tail is no separate command.
TEST(SocketClients, OverLongLineCutByADisconnectIsReportedOnce)
{
    connection a;
    ASSERT_GE(a.server, 0);
    const std::string line = "load_image /data/" + std::string(12000, 'x');
    testing::internal::CaptureStderr();
    size_t sent = 0;
    while (sent < line.size()) {
        const size_t n = std::min<size_t>(4096, line.size() - sent);
        a.send(line.substr(sent, n));
        EXPECT_EQ(a.read(), 0);
        sent += n;
    }
    close(a.client);
    a.client = -1;
    // What is still unread comes first, then the end of the input.
    int reads = 0;
    while (a.read() == 0 && ++reads < 100) {
    }
    EXPECT_LT(reads, 100);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vesk: a command longer than 10240 bytes was discarded.\n") << err;
}

}  // namespace

}  // namespace test_socket_clients
