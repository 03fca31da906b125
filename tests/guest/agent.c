/* The agent of an emulated target machine: runs the commands that the host's
 * tests/guest/guest sends, one connection a command, and sends back their
 * output and their wait status. It is the guest's only service; the guest
 * exists to run this project's tests on the target's own kernel and CPU.
 *
 * A request: a 4-byte big-endian length, then NUL-terminated strings: the
 * working folder, the environment ("NAME=value" each, then an empty string),
 * then the command and its arguments. The answer: frames of a type byte, a
 * 4-byte big-endian length and the data: 'o' for output (standard output and
 * standard error as one stream, as ctest shows them), 'x' once at the end
 * with the 4-byte wait status. When the host closes the connection early (a
 * test's timeout), the command's process group is killed.
 *
 * Built statically with the target's cross compiler, so that it needs no
 * library of the guest's. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kPort = 7777, kMaxRequest = 1 << 20, kMaxStrings = 4096 };

static int read_all(int fd, void *buffer, size_t size) {
    char *at = buffer;
    while (size > 0) {
        const ssize_t n = read(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        at += n;
        size -= (size_t)n;
    }
    return 0;
}

static int write_all(int fd, const void *data, size_t size) {
    const char *at = data;
    while (size > 0) {
        const ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        at += n;
        size -= (size_t)n;
    }
    return 0;
}

static int send_frame(int fd, char type, const void *data, uint32_t size) {
    unsigned char head[5];
    head[0] = (unsigned char)type;
    head[1] = (unsigned char)(size >> 24);
    head[2] = (unsigned char)(size >> 16);
    head[3] = (unsigned char)(size >> 8);
    head[4] = (unsigned char)size;
    if (write_all(fd, head, sizeof head) != 0) return -1;
    return write_all(fd, data, size);
}

/* Splits the request into its strings; the last must end in NUL. */
static int split(char *request, uint32_t size, char **strings, int *count) {
    uint32_t start = 0;
    *count = 0;
    if (size == 0 || request[size - 1] != '\0') return -1;
    for (uint32_t i = 0; i < size; ++i) {
        if (request[i] != '\0') continue;
        if (*count == kMaxStrings - 1) return -1;
        strings[(*count)++] = request + start;
        start = i + 1;
    }
    strings[*count] = NULL;
    return 0;
}

static void run_child(char **strings, int count, int output) {
    char **environment = strings + 1;
    int i = 1;
    while (i < count && strings[i][0] != '\0') ++i;
    if (i >= count - 1) _exit(127); /* no command */
    strings[i] = NULL;              /* ends the environment */
    char **command = strings + i + 1;
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0) _exit(127);
    if (chdir(strings[0]) != 0) {
        dprintf(2, "guest: cannot enter %s: %s\n", strings[0], strerror(errno));
        _exit(127);
    }
    environ = environment;
    execvp(command[0], command);
    dprintf(2, "guest: cannot run %s: %s\n", command[0], strerror(errno));
    _exit(127);
}

/* Relays the output of the command in child until it ends, then its status. */
static void relay(int connection, int output, pid_t child) {
    char buffer[65536];
    int status = 0;
    int exited = 0;
    for (;;) {
        struct pollfd fds[2] = {{.fd = output, .events = POLLIN}, {.fd = connection, .events = POLLIN}};
        /* After the command ended, what its strays still write is taken
         * until they go quiet; then the group is ended. */
        const int ready = poll(fds, 2, exited ? 200 : 100);
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            kill(-child, SIGKILL); /* the host gave up on the command */
            (void)waitpid(child, &status, 0);
            return;
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = read(output, buffer, sizeof buffer);
            if (n > 0) {
                if (send_frame(connection, 'o', buffer, (uint32_t)n) != 0) {
                    kill(-child, SIGKILL);
                    (void)waitpid(child, &status, 0);
                    return;
                }
                continue;
            }
            if (n == 0) break; /* every writer is gone */
        }
        if (!exited && waitpid(child, &status, WNOHANG) == child)
            exited = 1;
        else if (exited && ready == 0)
            break;
    }
    kill(-child, SIGKILL);
    if (!exited) (void)waitpid(child, &status, 0);
    const unsigned char code[4] = {(unsigned char)((unsigned)status >> 24), (unsigned char)((unsigned)status >> 16),
                                   (unsigned char)((unsigned)status >> 8), (unsigned char)status};
    (void)send_frame(connection, 'x', code, sizeof code);
}

static void serve(int connection) {
    unsigned char head[4];
    if (read_all(connection, head, sizeof head) != 0) return;
    const uint32_t size = (uint32_t)head[0] << 24 | (uint32_t)head[1] << 16 | (uint32_t)head[2] << 8 | head[3];
    if (size > kMaxRequest) return;
    char *request = malloc(size + 1u);
    static char *strings[kMaxStrings];
    int count = 0;
    if (request == NULL || read_all(connection, request, size) != 0 || split(request, size, strings, &count) != 0 ||
        count < 3)
        return;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    const pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        (void)setpgid(0, 0);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGCHLD, SIG_DFL);
        run_child(strings, count, pipe_fds[1]);
    }
    (void)setpgid(child, child);
    close(pipe_fds[1]);
    relay(connection, pipe_fds[0], child);
}

int main(void) {
    signal(SIGPIPE, SIG_IGN);
    /* The agent is the guest's first process: it reaps every orphan. */
    signal(SIGCHLD, SIG_IGN);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons(kPort), .sin_addr = {htonl(INADDR_ANY)}};
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 64) != 0) {
        perror("guest agent");
        return 1;
    }
    printf("guest agent: listening on port %d\n", kPort);
    fflush(stdout);
    for (;;) {
        const int connection = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (connection < 0) continue;
        const pid_t server = fork();
        if (server == 0) {
            close(listener);
            signal(SIGCHLD, SIG_DFL); /* this process waits for its command */
            serve(connection);
            _exit(0);
        }
        close(connection);
    }
}
