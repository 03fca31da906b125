// The test agent: a program that links the library and runs one command per
// input line, answering one line each. Started by tests through agent.h.
//
//   lock | trylock | unlock        the result code ("-" for unlock)
//   lock-timed MS                  call_log_lock_timed(MS)
//   holder list | holder save      call_log_get_lock_holder
//   hold-save | release-save       take (or let go of) the save lock itself: semaphore 0
//                                  of the token file's guard set (key 'b'), as a save takes it
//   hold-creation | release-creation  the same of the creation lock, semaphore 1
//   wait-change SEEN MS            "RESULT COUNT" of call_log_wait_for_change
//   header                         nextid change_count oldest newest active (all 0: no segment)
//   increment                      call_log_increment_change_counter()
//   save                           call_log_save()
//   die                            SIGKILL itself (a holder that dies)
//   catch-signals                  install a SIGUSR1 handler without SA_RESTART
//   drop-privileges UID            setuid, then re-exec itself (a fresh attach)
//   exit                           ends
#include <calllog.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

void on_signal(int /*signal*/) {}

}  // namespace

int main(int argc, char **argv) {
    (void)argc;
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "lock") {
            std::cout << call_log_lock() << std::endl;
        } else if (command == "trylock") {
            std::cout << call_log_trylock() << std::endl;
        } else if (command == "unlock") {
            call_log_unlock();
            std::cout << "-" << std::endl;
        } else if (command == "header") {
            std::cout << call_log_get_next_id() << ' ' << call_log_get_change_count() << ' '
                      << call_log_get_oldest_index() << ' ' << call_log_get_newest_index() << ' '
                      << call_log_get_active() << std::endl;
        } else if (command.rfind("lock-timed ", 0) == 0) {
            std::cout << call_log_lock_timed(std::stoi(command.substr(11))) << std::endl;
        } else if (command == "holder list" || command == "holder save") {
            std::cout << call_log_get_lock_holder(command == "holder list" ? CALL_LOG_LOCK_LIST : CALL_LOG_LOCK_SAVE)
                      << std::endl;
        } else if (command == "hold-save" || command == "release-save" || command == "hold-creation" ||
                   command == "release-creation") {
            const int set = semget(ftok("/var/tmp/csem/calllog", 'b'), 2, 0);
            const unsigned short guard = command.find("creation") == std::string::npos ? 0 : 1;
            const bool hold = command.rfind("hold-", 0) == 0;
            sembuf take[2] = {{guard, 0, 0}, {guard, +1, SEM_UNDO}};
            sembuf give_back{guard, -1, SEM_UNDO | IPC_NOWAIT};
            const bool done = set >= 0 && (hold ? semop(set, take, 2) == 0 : semop(set, &give_back, 1) == 0);
            std::cout << (hold ? (done ? "held" : "cannot") : "-") << std::endl;
        } else if (command.rfind("wait-change ", 0) == 0) {
            const std::size_t space = command.find(' ', 12);
            uint32_t count = 0;
            const int rc = call_log_wait_for_change(static_cast<uint32_t>(std::stoul(command.substr(12, space - 12))),
                                                    std::stoi(command.substr(space + 1)), &count);
            std::cout << rc << ' ' << count << std::endl;
        } else if (command == "increment") {
            std::cout << call_log_increment_change_counter() << std::endl;
        } else if (command == "save") {
            std::cout << call_log_save() << std::endl;
        } else if (command == "die") {
            (void)raise(SIGKILL);
        } else if (command == "catch-signals") {
            struct sigaction action {};
            action.sa_handler = on_signal;
            (void)sigaction(SIGUSR1, &action, nullptr);
            std::cout << "-" << std::endl;
        } else if (command.rfind("drop-privileges ", 0) == 0) {
            const uid_t uid = static_cast<uid_t>(std::stoul(command.substr(16)));
            if (setgid(uid) != 0 || setuid(uid) != 0) {
                std::cout << "cannot" << std::endl;
                continue;
            }
            std::cout << "dropped" << std::endl;
            execv("/proc/self/exe", argv);
            std::cout << "exec failed" << std::endl;
        } else if (command == "exit") {
            return 0;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    return 0;
}
