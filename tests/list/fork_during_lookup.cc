// A program that forks while another of its threads makes the process's
// first new-id insert on a device in Germany, so that the fork lands during
// the phone book's first load (argv[1]: microseconds from starting the
// insert to the fork). The child then inserts a call of its own. Exit status:
// 0 when both inserts stored their call with its place and the child ended
// by itself; 1 when an insert failed or lost its place; 100 + the signal
// when the child was ended by one (114: it hung until its alarm).
#include <calllog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool insert_with_place(const char *number, const char *place) {
    call_log_entry call;
    std::memset(&call, 0, sizeof call);
    call.date = 1'700'000'000;
    std::strcpy(call.number, number);
    if (call_log_create_new_entry(&call) != CALL_LOG_OK || call.id == 0) return false;
    call_log_entry stored;
    return call_log_get_entry_by_id(call.id, &stored) == CALL_LOG_OK && std::string(stored.city) == place;
}

}  // namespace

int main(int argc, char **argv) {
    const long delay_us = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    bool first_stored = false;
    std::thread first([&] { first_stored = insert_with_place("0221 1234567", "Köln"); });
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);  // a hang ends here, by SIGALRM, and frees what it holds
        _exit(insert_with_place("030 12345678", "Berlin") ? 0 : 1);
    }
    first.join();
    if (child < 0) return 1;
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return 100 + WTERMSIG(status);
    return first_stored && WEXITSTATUS(status) == 0 ? 0 : 1;
}
