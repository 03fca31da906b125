// watch: follows the list's change count and prints what each change did
// (calls added, removed, rewritten), until Ctrl-C or SIGTERM, --count
// changes or --timeout. Between changes it sleeps in the library's wait for a
// change, without the lock and without CPU; each look at the calls is a copy
// taken under the library's lock. Changes are counted by the count's rise,
// so changes that come faster than the looks are each counted.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>

#include "cli_support.h"
#include "commands.h"
#include "dates.h"
#include "library.h"
#include "lock_wait.h"
#include "snapshot.h"
#include "utf8.h"

namespace calllog::cli {
namespace {

// run_watch checks the options, installs the signal handler and takes a first copy of the calls as
// the baseline. It then loops: wait until the count moves on from the last one seen, copy again,
// report the difference, and make the new copy the baseline. The handler's flag is shared by the
// loop's test and, through WaitEnd, by the wait for the lock. Count and calls are read under one
// hold of the lock, so the numbers in a report belong to its calls.
volatile std::sig_atomic_t g_stop = 0;

// A handler may interrupt the program anywhere, so it only stores to a volatile sig_atomic_t.
// Printing or locking here could deadlock with the code it interrupted.
void on_signal(int /*signal*/) { g_stop = 1; }

// Seconds from a decimal number within min to max; throws UsageError.
double parse_seconds(const char *option, const std::string &text, double min, double max) {
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5s" leaves end at the s and is
    // refused. The range is tested as a negation because every comparison with NaN is false: "nan"
    // is refused too.
    if (text.empty() || *end != '\0' || !(value >= min && value <= max)) {
        throw UsageError(fmt::format("{}: '{}' is not {} to {} seconds", option, text, min, max));
    }
    return value;
}

// The options as typed. They are parsed in run_watch, so that a bad value is reported with its
// option's name. An empty count or timeout means that no such limit applies.
struct WatchArgs {
    std::string interval = "0";
    std::string count;
    std::string timeout;
    bool json = false;
};

using CallsById = std::map<uint32_t, call_log_entry>;

// Why a look ended without a copy of the calls.
enum class Look { taken, timed_out, stopped };

// A copy of the calls and the count under one hold of the lock, whose wait
// ends at the watch's timeout and at a signal.
Look look(const WaitEnd &end, CallsById &calls, uint32_t &change_count) {
    const int rc = take_list_lock(end);
    if (rc == CALL_LOG_ERR_INTERRUPTED) return Look::stopped;
    if (rc != CALL_LOG_OK) return Look::timed_out;
    // Cleared only once the lock is held: a look that ends early leaves the caller's map and count
    // as they were.
    calls.clear();
    // Copying allocates and can throw. Other processes need this lock, so it is released before
    // the exception travels on.
    try {
        change_count = lib().get_change_count();
        for (const auto &c : all_calls_newest_first()) calls.emplace(c.id, c);
    } catch (...) {
        lib().unlock();
        throw;
    }
    lib().unlock();
    return Look::taken;
}

// The monotonic clock does not jump when the system time is set, so a deadline computed from it
// keeps its length. Compare its values only with each other, not with call dates.
std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Names the fields that differ, in a fixed order; an empty result means that the call counts as
// unchanged. Text is compared through field_text, the reading that summary prints, not as raw
// arrays. A field added to call_log_entry needs a line here, or a rewrite of that field alone goes
// unreported.
std::vector<std::string> changed_fields(const call_log_entry &a, const call_log_entry &b) {
    std::vector<std::string> fields;
    const auto text = [&](const char *name, std::string_view x, std::string_view y) {
        if (x != y) fields.emplace_back(name);
    };
    if (a.date != b.date) fields.emplace_back("date");
    if (a.calltype != b.calltype) fields.emplace_back("calltype");
    if (a.port != b.port) fields.emplace_back("port");
    text("port_name", field_text(a.port_name), field_text(b.port_name));
    text("number", field_text(a.number), field_text(b.number));
    text("name", field_text(a.name), field_text(b.name));
    text("name_type", field_text(a.name_type), field_text(b.name_type));
    text("city", field_text(a.city), field_text(b.city));
    if (a.duration != b.duration) fields.emplace_back("duration");
    if (a.chargeunits != b.chargeunits) fields.emplace_back("chargeunits");
    text("msn", field_text(a.msn), field_text(b.msn));
    if (a.msn_type != b.msn_type) fields.emplace_back("msn_type");
    text("msn_name", field_text(a.msn_name), field_text(b.msn_name));
    text("path", field_text(a.path), field_text(b.path));
    return fields;
}

std::string summary(const call_log_entry &e) {
    std::string text = fmt::format("{}  type {}  {}", format_local(e.date), e.calltype, shown(field_text(e.number)));
    if (e.name[0] != '\0') text += "  " + shown(field_text(e.name));
    return text;
}

// Prints one change; returns nothing. JSON: one object per line.
void report(uint32_t from, uint32_t to, const CallsById &before, const CallsById &after, bool json) {
    const auto now_seconds = static_cast<int64_t>(std::time(nullptr));
    const std::string now = format_local(now_seconds);
    Json added = Json::array(), removed = Json::array(), changed = Json::array();
    std::vector<std::string> lines;
    // With calls 1 and 2 before and 2 and 3 after, this pass reports 3 as added and compares the
    // two copies of 2; the second pass finds 1 removed. Lines therefore come in order of id, with
    // the removed calls last.
    for (const auto &[id, call] : after) {
        const auto it = before.find(id);
        if (it == before.end()) {
            added.push_back(call_to_json(call));
            lines.push_back(fmt::format("  added    {}  {}", id, summary(call)));
        } else if (const auto fields = changed_fields(it->second, call); !fields.empty()) {
            changed.push_back(Json{{"id", id}, {"fields", fields}, {"call", call_to_json(call)}});
            lines.push_back(fmt::format("  changed  {}  {}  ({})", id, summary(call), fmt::join(fields, ", ")));
        }
    }
    for (const auto &[id, call] : before) {
        if (after.find(id) == after.end()) {
            removed.push_back(id);
            // The call is gone from the list, so its description comes from the earlier copy. The
            // JSON form gives just the id.
            lines.push_back(fmt::format("  removed  {}  {}", id, summary(call)));
        }
    }
    if (json) {
        print_json_line(Json{{"time", format_iso_local(now_seconds)},
                             {"change_count", to},
                             {"previous", from},
                             {"calls", after.size()},
                             {"added", added},
                             {"removed", removed},
                             {"changed", changed}});
        return;
    }
    // The count can rise while the calls end up equal, for instance when a call is added and
    // removed between two looks. The line then says so.
    std::cout << fmt::format("{}  change {} -> {}: {} call(s){}\n", now, from, to, after.size(),
                             lines.empty() ? "; the calls are as before" : "");
    for (const auto &line : lines) std::cout << line << '\n';
    // Output to a pipe is buffered in blocks; without the flush a reader would get a change long
    // after it happened.
    std::cout.flush();
}

void run_watch(const WatchArgs &a) {
    const double interval = parse_seconds("--interval", a.interval, 0, 60);
    // -1 stands for no limit. It cannot clash with a typed count, whose least value is 1.
    const int64_t wanted = a.count.empty() ? -1 : parse_integer("--count", a.count, 1, INT32_MAX);
    const double timeout = a.timeout.empty() ? -1 : parse_seconds("--timeout", a.timeout, 0.01, INT32_MAX);

    // No SA_RESTART: a signal ends the library's wait at once either way.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const std::int64_t start = monotonic_ns();
    // The deadline is absolute and taken before the first look, so all waits for the lock and for
    // changes share one timeout: 2.5 gives start + 2,500,000,000 ns. 0 means no deadline.
    const WaitEnd end{timeout < 0 ? 0 : start + static_cast<std::int64_t>(timeout * 1e9), &g_stop};
    // With --count, running out of time is a failure that tells how far the watch got. Without it,
    // this does nothing and the caller's return is a normal end.
    const auto timed_out = [&](int64_t seen) {
        if (wanted > 0) throw Failure(fmt::format("{} change(s) of {} seen within {} s", seen, wanted, a.timeout));
    };
    uint32_t count = 0;
    CallsById calls;
    const Look first = look(end, calls, count);
    if (first == Look::timed_out) return timed_out(0);
    if (first == Look::stopped) return;
    if (a.json) {
        // The first object is the state the watch starts from.
        std::cout << Json{{"watching", true}, {"change_count", count}, {"calls", calls.size()}}.dump() << std::endl;
    } else {
        std::cout << fmt::format("watching the call list: change count {}, {} call(s); Ctrl-C ends\n", count,
                                 calls.size());
        std::cout.flush();
    }
    const Library &l = lib();
    int64_t seen = 0;
    while (g_stop == 0 && (wanted < 0 || seen < wanted)) {
        const std::int64_t now = monotonic_ns();
        // Worked out anew on each turn, since looks, reports and pauses use up time. It is rounded
        // up so that the wait does not end short of the deadline: 1,500,000 ns left become 2 ms.
        // Past the deadline the clamp gives 0, not a negative number, which would read as no
        // limit.
        const int left_ms =
            end.deadline_ns == 0
                ? -1
                : static_cast<int>(std::clamp<std::int64_t>((end.deadline_ns - now + 999'999) / 1'000'000, 0, INT_MAX));
        uint32_t next = 0;
        const int rc = l.wait_for_change(count, left_ms, &next);
        if (rc == CALL_LOG_ERR_INTERRUPTED) continue;  // the loop's test sees a stop
        if (rc == CALL_LOG_ERR_BUSY) return timed_out(seen);
        if (rc != CALL_LOG_OK) fail_with_result("watch", "cannot wait for a change of the list", rc);
        if (interval > 0) {
            // Changes within --interval are reported together.
            timespec pause{static_cast<time_t>(interval), static_cast<long>((interval - std::floor(interval)) * 1e9)};
            nanosleep(&pause, nullptr);
        }
        CallsById now_calls;
        // look replaces next with the count read together with the copy. It may be higher than the
        // one that ended the wait; those further changes belong to this report.
        const Look taken = look(end, now_calls, next);
        if (taken == Look::stopped) break;
        if (taken == Look::timed_out) return timed_out(seen);
        report(count, next, calls, now_calls, a.json);
        // The subtraction stays in 32 unsigned bits, so the rise is right even when the count
        // wraps: from 4294967295 to 1 is 2.
        seen += static_cast<uint32_t>(next - count);
        count = next;
        calls = std::move(now_calls);
    }
}

}  // namespace

void add_watch_command(CLI::App &app) {
    // The callback runs during parsing, after this function has returned, so it shares ownership
    // of the arguments that the options write to.
    auto args = std::make_shared<WatchArgs>();
    CLI::App *watch = app.add_subcommand("watch", "Print each change of the list as other processes make it");
    watch
        ->add_option("--interval", args->interval,
                     "Report the changes of at most this many seconds together (default 0: each as it comes)")
        ->type_name("SECONDS");
    watch
        ->add_option("--count", args->count,
                     "End after this many changes, counted by the rise of the change count (each added, changed or "
                     "removed call is one; a load is two)")
        ->type_name("N");
    watch
        ->add_option("--timeout", args->timeout,
                     "End after this many seconds, decimals allowed (exit 1 if --count was not reached)")
        ->type_name("SECONDS");
    watch->add_flag("--json", args->json, "Print each change as one JSON object per line");
    watch->callback([args] { run_watch(*args); });
}

}  // namespace calllog::cli
