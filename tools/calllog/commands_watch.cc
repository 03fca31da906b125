// watch: follows the list's change count and prints what each change did
// (calls added, removed, rewritten), until Ctrl-C, --count changes or
// --timeout. Each look at the calls is a copy taken under the library's lock;
// between looks the tool holds nothing.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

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
#include "snapshot.h"
#include "utf8.h"

namespace calllog::cli {
namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int /*signal*/) { g_stop = 1; }

// Seconds from a decimal number within min to max; throws UsageError.
double parse_seconds(const char *option, const std::string &text, double min, double max) {
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= min && value <= max)) {
        throw UsageError(fmt::format("{}: '{}' is not {} to {} seconds", option, text, min, max));
    }
    return value;
}

struct WatchArgs {
    std::string interval = "0.2";
    std::string count;
    std::string timeout;
    bool json = false;
};

using CallsById = std::map<uint32_t, call_log_entry>;

CallsById look(uint32_t &change_count) {
    CallsById calls;
    Locked lock;
    change_count = lib().get_change_count();
    for (const auto &c : all_calls_newest_first()) calls.emplace(c.id, c);
    return calls;
}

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
    std::cout << fmt::format("{}  change {} -> {}: {} call(s){}\n", now, from, to, after.size(),
                             lines.empty() ? "; the calls are as before" : "");
    for (const auto &line : lines) std::cout << line << '\n';
    std::cout.flush();
}

void run_watch(const WatchArgs &a) {
    const double interval = parse_seconds("--interval", a.interval, 0.01, 60);
    const int64_t wanted = a.count.empty() ? -1 : parse_integer("--count", a.count, 1, INT32_MAX);
    const double timeout = a.timeout.empty() ? -1 : parse_seconds("--timeout", a.timeout, 0.01, INT32_MAX);

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    uint32_t count = 0;
    CallsById calls = look(count);
    if (a.json) {
        // The first object is the state the watch starts from.
        std::cout << Json{{"watching", true}, {"change_count", count}, {"calls", calls.size()}}.dump() << std::endl;
    } else {
        std::cout << fmt::format("watching the call list: change count {}, {} call(s); Ctrl-C ends\n", count,
                                 calls.size());
        std::cout.flush();
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int64_t seen = 0;
    const auto pause = static_cast<long>(interval * 1e9);
    while (g_stop == 0 && (wanted < 0 || seen < wanted)) {
        timespec nap{pause / 1000000000L, pause % 1000000000L};
        nanosleep(&nap, nullptr);
        if (g_stop != 0) break;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double elapsed =
            static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
        if (timeout > 0 && elapsed >= timeout) {
            if (wanted > 0) {
                throw Failure(fmt::format("{} change(s) of {} seen within {} s", seen, wanted, a.timeout));
            }
            break;
        }
        if (lib().get_change_count() == count) continue;
        uint32_t next = 0;
        CallsById now_calls = look(next);
        report(count, next, calls, now_calls, a.json);
        count = next;
        calls = std::move(now_calls);
        ++seen;
    }
}

}  // namespace

void add_watch_command(CLI::App &app) {
    auto args = std::make_shared<WatchArgs>();
    CLI::App *watch = app.add_subcommand("watch", "Print each change of the list as other processes make it");
    watch->add_option("--interval", args->interval, "Seconds between looks at the change count (default 0.2)")
        ->type_name("SECONDS");
    watch->add_option("--count", args->count, "End after this many changes")->type_name("N");
    watch
        ->add_option("--timeout", args->timeout,
                     "End after this many seconds, decimals allowed (exit 1 if --count was not reached)")
        ->type_name("SECONDS");
    watch->add_flag("--json", args->json, "Print each change as one JSON object per line");
    watch->callback([args] { run_watch(*args); });
}

}  // namespace calllog::cli
