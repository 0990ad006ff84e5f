// The remote-control server: with -socket the viewer listens on a TCP port
// and runs the command lines (app/socket_commands.h) that its clients send.
// Every connected client is served, each with its own input buffer, so a
// program that keeps one connection open for hours does not lock out a
// second tool; each client's commands run whole, in the order it sent them.
// The listening socket and every client are input sources of the toolkit's
// event loop; nothing is ever written back.
#pragma once

#include <X11/Intrinsic.h>

#include <cstddef>
#include <string>

// Bytes of a client's input held until a command is complete.
constexpr size_t SOCKET_BUFFER_SIZE = 10240;
// Besides the newline, this word ends a command (and is not part of it).
constexpr char SOCKET_COMMAND_END[] = "vesk_exec_command";
// The environment variable that names the address to listen on; the loopback
// address when it is not set.
constexpr char SOCKET_ADDRESS_VARIABLE[] = "VESK_SOCKET_ADDRESS";

// Splits one client's byte stream into commands: a newline ends a command
// (and belongs to it), so does the word SOCKET_COMMAND_END (which does not).
// Blank commands are dropped. A stretch of SOCKET_BUFFER_SIZE bytes without
// either ends nothing: it is discarded up to the next terminator with a
// message, and the commands after it run.
class command_splitter {
public:
    using runner = void (*)(const char *text, size_t length);
    explicit command_splitter(runner run) : run_(run) {}

    // Where the next read goes and how much it may bring (never 0).
    char *space() { return buffer_ + length_; }
    size_t space_left() const { return SOCKET_BUFFER_SIZE - length_; }
    // n bytes were read into space(): runs every command they complete.
    void received(size_t n);
    // Copies the bytes in and runs what they complete (however many).
    void feed(const char *data, size_t n);
    // Forgets the held text (a new client starts afresh).
    void clear();
    size_t held() const { return length_; }
    const char *held_text() const { return buffer_; }
    // The held bytes are the tail of an over-long command, already reported.
    bool discarding() const { return discarding_; }

private:
    void split();

    runner run_;
    char buffer_[SOCKET_BUFFER_SIZE + 1] = {};
    size_t length_ = 0;
    bool discarding_ = false;  // inside an over-long command
};

// Clients served at the same time. Further connections wait in the listen
// queue (nothing they send is lost) until one of these leaves.
constexpr int SOCKET_CLIENTS_MAX = 64;
// Of a dropped unfinished command, this much is echoed (with its length).
constexpr size_t SOCKET_ECHO_MAX = 200;

// The listening socket, -1 when there is none.
extern int listen_socket;
// The clients connected now.
int socket_client_count();

// Starts listening on the port (0: a free port the system picks; the message
// names the port); the widget gives the application context. On failure the
// program goes on without remote control.
void init_display_socket(int port, Widget w);
// A non-blocking listening socket on the port of the loopback address, or of
// the address SOCKET_ADDRESS_VARIABLE names; -1 after a message.
int api_socket(int port);
// The port a listening socket is bound to, or -1.
int socket_bound_port(int fd);
// The accepted client (non-blocking), or -1 when none is waiting or the
// accept failed (reported; the listener goes on).
int check_for_connection(int listen_fd);
// Reads what the client sent and runs the commands it completes, with the
// client's own buffer: 0 to keep the connection, -1 at the end of its input
// or on a read error (the buffer is then forgotten).
int read_socket_input(int fd);
// Text received from a peer as a message shows it: at most its first
// SOCKET_ECHO_MAX bytes, made printable, in double quotes ("..." after the
// quote when it was cut), then its whole length: "exit" (4 bytes).
std::string peer_text_echo(const char *text, size_t length);
// The toolkit's input callback of both sockets.
void socket_input_callback(XtPointer client_data, int *source, XtInputId *id);
