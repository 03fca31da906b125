// tam delete and tam flag: requests to the answering-machine service over
// its local socket, by uid or by number pair. They touch no call list and
// take no lock.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <climits>
#include <iostream>
#include <memory>
#include <string>

#include "cli_support.h"
#include "commands.h"
#include "library.h"

namespace calllog::cli {
namespace {

// Sends one delete or flag request to the answering-machine service and turns its answer into
// output or an exception. Both commands take the same path: check that one target is named,
// convert the numbers, probe the service, send the request, and let finish judge the answer. Bad
// arguments thus stop a command before the service is contacted. The path below serves only
// messages and help; the library opens the connection.
constexpr const char *kTamSocket = "/var/tmp/tamlua";

// Exactly one of uid and pair may be filled when a request is sent; check_target enforces this.
struct TamArgs {
    std::string uid;
    std::vector<std::string> pair;
    std::string flag;
    bool json = false;
};

// The range is exactly that of int32_t, negatives included, so the cast keeps the value.
int32_t int32_arg(const char *what, const std::string &text) {
    return static_cast<int32_t>(parse_integer(what, text, INT32_MIN, INT32_MAX));
}

// Why the library refused what is at the service's path, as far as the path
// says: the socket file checks the library makes before it connects (see
// calllog.h); "" when none of them is the reason.
std::string refused_socket_file() {
    struct stat status {};
    if (lstat(kTamSocket, &status) != 0) return "";
    if (S_ISLNK(status.st_mode)) return "it is a symbolic link, which the library does not follow";
    if (!S_ISSOCK(status.st_mode)) return "it is not a socket";
    if (status.st_nlink != 1) return fmt::format("the socket has {} links, so it may be another's", status.st_nlink);
    if (status.st_uid != 0 && status.st_uid != geteuid()) {
        return fmt::format("the socket file is owned by uid {}, neither root nor this user", status.st_uid);
    }
    if (access("/proc/self/fd", F_OK) != 0) return "/proc is not mounted, through which the library connects";
    return "";
}

// The requests answer 1 both for a failed exchange and for a service's 1, so
// the tool first makes sure the service can be reached at all.
void require_service(const Library &l) {
    const int fd = l.open_tam();
    if (fd < 0) {
        const std::string refused = refused_socket_file();
        if (!refused.empty()) {
            throw Failure(fmt::format("the answering-machine service at {} is refused: {}", kTamSocket, refused));
        }
        throw Failure(
            fmt::format("the answering-machine service cannot be reached at {} (is it running?)", kTamSocket));
    }
    close(fd);
}

// The service answers 0 when done and 2 when it holds no such recording.
constexpr int kNoSuchRecording = 2;

// Only an answer of 0 gets past the throws, so JSON is printed for success alone. An answer of 2
// reports no such recording, and 5 is quoted as it came.
void finish(const char *what, int result, bool json) {
    if (result == 1) {
        throw Failure(
            "the answering-machine service answered 1: the exchange failed, or the service refused the request");
    }
    if (result == kNoSuchRecording) throw Failure(fmt::format("no such recording ({})", result));
    if (result != 0) throw Failure(fmt::format("the answering-machine service answered {}, not 0 (done)", result));
    if (json) {
        print_json(Json{{"request", what}, {"answer", result}, {"done", true}});
        return;
    }
    std::cout << fmt::format("tam {}: done (the answering-machine service answered 0)\n", what);
}

void check_target(const TamArgs &a) {
    // Equal means both are missing or both are given, and either is an error. With --uid alone the
    // sides are false and true, so it passes.
    if (a.uid.empty() == a.pair.empty())
        throw UsageError("name the recording either by --uid UID or by --pair PARAM1 PARAM2");
}

void run_delete(const TamArgs &a) {
    check_target(a);
    // The 0 for a form not given is a filler that is never sent, because the choice below tests
    // the text again. A typed --uid 0 is not empty and is sent as 0.
    const int32_t uid = a.uid.empty() ? 0 : int32_arg("--uid", a.uid);
    const int32_t p1 = a.pair.empty() ? 0 : int32_arg("--pair", a.pair[0]);
    const int32_t p2 = a.pair.empty() ? 0 : int32_arg("--pair", a.pair[1]);
    const Library &l = lib();
    require_service(l);
    finish("delete", a.uid.empty() ? l.tam_delete_tam_call(p1, p2) : l.tam_delete_tam_call_by_uid(uid), a.json);
}

void run_flag(const TamArgs &a) {
    check_target(a);
    const int32_t uid = a.uid.empty() ? 0 : int32_arg("--uid", a.uid);
    const int32_t p1 = a.pair.empty() ? 0 : int32_arg("--pair", a.pair[0]);
    const int32_t p2 = a.pair.empty() ? 0 : int32_arg("--pair", a.pair[1]);
    // Converted before the probe like the other numbers, and passed on unchanged.
    const int32_t flag = int32_arg("FLAG", a.flag);
    const Library &l = lib();
    require_service(l);
    finish("flag",
           a.uid.empty() ? l.tam_set_flag_on_tam_call(p1, p2, flag) : l.tam_set_flag_on_tam_call_by_uid(uid, flag),
           a.json);
}

void target_options(CLI::App &command, TamArgs &a) {
    command.add_option("--uid", a.uid, "The recording's uid")->type_name("UID");
    // expected(2) is what lets the run_ functions read pair[0] and pair[1] without checking the
    // size.
    command.add_option("--pair", a.pair, "The recording's number pair (two numbers, as the service names it)")
        ->type_name("N")
        ->expected(2);
    command.add_flag("--json", a.json, "Print the service's answer as JSON");
}

}  // namespace

void add_tam_commands(CLI::App &app) {
    CLI::App *tam =
        app.add_subcommand("tam", fmt::format("Requests to the answering-machine service ({})", kTamSocket));
    // A bare tam is an error: one subcommand must be named.
    tam->require_subcommand(1);

    // Each subcommand has its own arguments, kept alive by its callback because CLI11 writes to
    // them during parsing.
    auto delete_args = std::make_shared<TamArgs>();
    CLI::App *del = tam->add_subcommand("delete", "Delete a recording");
    target_options(*del, *delete_args);
    del->callback([delete_args] { run_delete(*delete_args); });

    auto flag_args = std::make_shared<TamArgs>();
    CLI::App *flag = tam->add_subcommand("flag", "Set a flag on a recording");
    target_options(*flag, *flag_args);
    flag->add_option("FLAG", flag_args->flag, "The flag's value")->required();
    flag->callback([flag_args] { run_flag(*flag_args); });
}

}  // namespace calllog::cli
