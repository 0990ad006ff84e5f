// The remote-control server inside the toolkit's event loop: the listening
// socket and each connected client are input sources; a client is read only
// when the toolkit reports it readable, so a silent one costs nothing.
#include "app/socket_server.h"

#include "app/socket_commands.h"
#include "common/globals.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

int listen_socket = -1;

namespace {

constexpr size_t END_WORD_LENGTH = sizeof SOCKET_COMMAND_END - 1;

XtAppContext app_context = nullptr;
XtInputId listen_input_id = 0;
bool accept_paused = false;  // out of descriptors: the listener rests a moment
bool running_commands = false;

bool blank_bytes(const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (!strchr(" \t\r\n\v\f", text[i])) return false;
    return true;
}

void run_command(const char *text, size_t length) { parse_input(text, length); }

// One connected client: its descriptor, its input source (none for a
// descriptor read by hand) and the text it sent that no terminator ended yet.
struct socket_client {
    int fd = -1;
    XtInputId input_id = 0;
    std::unique_ptr<command_splitter> input;
};

socket_client clients[SOCKET_CLIENTS_MAX];

socket_client *client_of(int fd)
{
    for (socket_client &c : clients)
        if (c.fd == fd && fd >= 0) return &c;
    return nullptr;
}

// A free entry for the descriptor with an empty buffer, or null when every
// entry is taken (or the buffer cannot be had).
socket_client *new_client(int fd)
{
    for (socket_client &c : clients) {
        if (c.fd >= 0) continue;
        if (!c.input) c.input.reset(new (std::nothrow) command_splitter(run_command));
        if (!c.input) return nullptr;
        c.input->clear();
        c.fd = fd;
        c.input_id = 0;
        return &c;
    }
    return nullptr;
}

// The entry is free again; its buffer goes too, so that an idle server holds
// none.
void forget_client(socket_client *c)
{
    c->fd = -1;
    c->input_id = 0;
    c->input.reset();
}

}  // namespace

int socket_client_count()
{
    int n = 0;
    for (const socket_client &c : clients)
        if (c.fd >= 0) n++;
    return n;
}

std::string peer_text_echo(const char *text, size_t length)
{
    const size_t shown = length < SOCKET_ECHO_MAX ? length : SOCKET_ECHO_MAX;
    std::string out = "\"" + printable(text, shown) + "\"";
    if (shown < length) out += "...";
    out += " (" + std::to_string(length) + (length == 1 ? " byte)" : " bytes)");
    return out;
}

// ---- Splitting the input ----------------------------------------------------------

void command_splitter::clear()
{
    length_ = 0;
    discarding_ = false;
    buffer_[0] = '\0';
}

void command_splitter::received(size_t n)
{
    if (n > space_left()) n = space_left();
    length_ += n;
    buffer_[length_] = '\0';
    split();
}

void command_splitter::feed(const char *data, size_t n)
{
    while (n > 0) {
        const size_t take = n < space_left() ? n : space_left();
        memcpy(space(), data, take);
        received(take);
        data += take;
        n -= take;
    }
}

void command_splitter::split()
{
    size_t start = 0;
    while (start < length_) {
        const char *text = buffer_ + start;
        const size_t rest = length_ - start;
        const char *newline = static_cast<const char *>(memchr(text, '\n', rest));
        // The word counts only where it comes before the first newline.
        const size_t before = newline ? static_cast<size_t>(newline - text) : rest;
        const char *word = static_cast<const char *>(memmem(text, before, SOCKET_COMMAND_END, END_WORD_LENGTH));
        size_t command, used;
        if (word) {
            command = static_cast<size_t>(word - text);
            used = command + END_WORD_LENGTH;
        } else if (newline) {
            command = before + 1;
            used = command;
        } else {
            break;
        }
        if (discarding_) {
            discarding_ = false;
        } else if (!blank_bytes(text, command)) {
            // A command may end the program or load for a while; what it
            // leaves of the buffer is settled after it returns.
            const char saved = text[command];
            buffer_[start + command] = '\0';
            run_(text, command);
            buffer_[start + command] = saved;
        }
        start += used;
    }
    if (start > 0) {
        memmove(buffer_, buffer_ + start, length_ - start);
        length_ -= start;
        buffer_[length_] = '\0';
    }
    if (length_ == SOCKET_BUFFER_SIZE) {
        if (!discarding_)
            fprintf(stderr, "vesk: a command longer than %zu bytes was discarded.\n", SOCKET_BUFFER_SIZE);
        discarding_ = true;
        // The end of the buffer may hold the start of the terminating word.
        const size_t keep = END_WORD_LENGTH - 1;
        memmove(buffer_, buffer_ + length_ - keep, keep);
        length_ = keep;
        buffer_[length_] = '\0';
    }
}

// ---- The sockets ------------------------------------------------------------------

int api_socket(int port)
{
    if (port < 0 || port > 65535) {
        fprintf(stderr, "api_socket: port %d is not from 0 to 65535\n", port);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char *named = getenv(SOCKET_ADDRESS_VARIABLE);
    if (named && *named && inet_pton(AF_INET, named, &address.sin_addr) != 1) {
        fprintf(stderr, "api_socket: %s=\"%s\" is not an IPv4 address such as 0.0.0.0 or 192.168.1.10\n",
                SOCKET_ADDRESS_VARIABLE, printable(named).c_str());
        return -1;
    }

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "api_socket: cannot create socket\n");
        return -1;
    }
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0) {
        fprintf(stderr, "api_socket: cannot set SO_KEEPALIVE socket option.\n");
        perror("api_socket: setting SO_KEEPALIVE");
        close(fd);
        return -1;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        fprintf(stderr, "api_socket: cannot set SO_REUSEADDR socket option.\n");
        perror("api_socket: setting SO_REUSEADDR");
        close(fd);
        return -1;
    }
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0)
        fprintf(stderr, "WARNING: cannot set TCP_NODELAY on socket\n");
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        fprintf(stderr, "api_socket: cannot bind socket\n");
        close(fd);
        return -1;
    }
    // A burst of clients waits in the queue instead of being turned away.
    if (listen(fd, SOMAXCONN) < 0) {
        fprintf(stderr, "api_socket: cannot listen on socket: %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int socket_bound_port(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) < 0) return -1;
    return ntohs(address.sin_port);
}

int check_for_connection(int listen_fd)
{
    // poll, unlike a descriptor set, takes any descriptor number.
    pollfd waiting{listen_fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, 0);
    if (ready < 0) {
        if (errno != EINTR) perror("vesk: check_for_connection:: poll");
        return -1;
    }
    if (ready == 0) return -1;
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
        // The peer gave up before it was taken, or a firewall said no.
        return -1;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: accept_paused = true; [[fallthrough]];
    default:
        fprintf(stderr, "vesk: check_for_connection:: accept error for network connection\n");
        perror("accept");
        return -1;
    }
}

namespace {

// Reads what the client sent into its own buffer and runs the commands that
// completes: 0 to keep the connection, -1 at its end or on a read error.
int read_client(socket_client *c)
{
    command_splitter &input = *c->input;
    const ssize_t n = recv(c->fd, input.space(), input.space_left(), 0);
    if (debug_mode) fprintf(stderr, "read %d bytes from socket\n", static_cast<int>(n));
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (n == 0) return -1;
    if (debug_mode) {
        const size_t held = input.held();
        const std::string text = printable(input.held_text(), held + static_cast<size_t>(n));
        fprintf(stderr, "socket input: \"%s\"\n", text.c_str());
    }
    input.received(static_cast<size_t>(n));
    return 0;
}

// A command without its end is not run, and no later client inherits it.
// The tail of an over-long command was reported with its start.
void report_unfinished(const socket_client *c)
{
    if (c->input && !c->input->discarding() && !blank_bytes(c->input->held_text(), c->input->held()))
        fprintf(stderr, "vesk: unfinished command dropped: %s\n",
                peer_text_echo(c->input->held_text(), c->input->held()).c_str());
}

}  // namespace

int read_socket_input(int fd)
{
    socket_client *c = client_of(fd);
    if (!c) c = new_client(fd);
    if (!c) return -1;
    const int keep = read_client(c);
    // A descriptor read by hand (no input source) is the caller's to close.
    if (keep < 0 && !c->input_id) {
        report_unfinished(c);
        forget_client(c);
    }
    return keep;
}

// ---- The event loop ------------------------------------------------------------

namespace {

bool listening_stopped_full = false;  // every client entry taken

void listen_for_clients()
{
    if (!listen_input_id && listen_socket >= 0 && !accept_paused)
        listen_input_id = XtAppAddInput(app_context, listen_socket, reinterpret_cast<XtPointer>(XtInputReadMask),
                                        socket_input_callback, nullptr);
}

void stop_listening()
{
    if (listen_input_id) XtRemoveInput(listen_input_id);
    listen_input_id = 0;
}

void resume_listening(XtPointer, XtIntervalId *)
{
    accept_paused = false;
    listen_for_clients();
}

void drop_client(socket_client *c)
{
    if (c->input_id) XtRemoveInput(c->input_id);
    close(c->fd);
    fprintf(stderr, "vesk: display client disconnected.\n");
    report_unfinished(c);
    forget_client(c);
    // A place is free: connections waiting in the queue may come in.
    if (listening_stopped_full) {
        listening_stopped_full = false;
        listen_for_clients();
    }
}

// Reads one client once and runs what it completed; a command that runs the
// event loop itself must not see input again meanwhile.
void serve(socket_client *c)
{
    running_commands = true;
    const int keep = read_client(c);
    running_commands = false;
    if (keep < 0) drop_client(c);
}

// Takes the connections waiting now, as far as there is room, and reads each
// at once: a client that sent its command and left is done with here.
void take_clients()
{
    for (int taken = 0; taken < SOCKET_CLIENTS_MAX; taken++) {
        if (socket_client_count() >= SOCKET_CLIENTS_MAX) {
            // The rest wait in the listen queue until a client leaves.
            fprintf(stderr,
                    "vesk: %d remote-control clients are connected: further connections wait until one "
                    "leaves.\n",
                    SOCKET_CLIENTS_MAX);
            stop_listening();
            listening_stopped_full = true;
            return;
        }
        const int fd = check_for_connection(listen_socket);
        if (fd < 0) {
            if (accept_paused) {
                stop_listening();
                XtAppAddTimeOut(app_context, 1000, resume_listening, nullptr);
            }
            return;
        }
        socket_client *c = new_client(fd);
        if (!c) {
            fprintf(stderr, "vesk: no memory for a remote-control client: connection closed.\n");
            close(fd);
            return;
        }
        c->input_id = XtAppAddInput(app_context, fd, reinterpret_cast<XtPointer>(XtInputReadMask),
                                    socket_input_callback, nullptr);
        if (debug_mode) fprintf(stderr, "vesk: display client connected.\n");
        serve(c);
    }
}

}  // namespace

void socket_input_callback(XtPointer, int *source, XtInputId *)
{
    if (running_commands) return;
    if (listen_socket >= 0 && *source == listen_socket) {
        take_clients();
        return;
    }
    if (socket_client *c = client_of(*source)) serve(c);
}

void init_display_socket(int port, Widget w)
{
    if (listen_socket == -1) {
        listen_socket = api_socket(port);
        if (listen_socket == -1) {
            fprintf(stderr, "init_display_socket: ERROR initializing server socket\n");
            return;
        }
    }
    if (port == 0) socket_port = socket_bound_port(listen_socket);
    fprintf(stderr, "vesk: listening on socket port %d\n", socket_bound_port(listen_socket));
    const char *named = getenv(SOCKET_ADDRESS_VARIABLE);
    if (named && *named) fprintf(stderr, "vesk: remote control open on address %s\n", named);
    app_context = XtWidgetToApplicationContext(w);
    listen_for_clients();
}
