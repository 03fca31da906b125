// check: the library's check of the ring rules (on a copy it takes under its
// lock); exit 1 with one line per broken rule. check --reset has the library
// rebuild a ring that breaks one, as a change the next holder of the lock
// finishes should this process die.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "check_file.h"
#include "cli_support.h"
#include "commands.h"
#include "library.h"

namespace calllog::cli {
namespace {

// What the library's check found, collected from its report.
struct Found {
    std::vector<std::string> broken;                    // "rule: what"
    std::map<uint32_t, std::vector<uint32_t>> sharing;  // id: the slots of the calls that share it
};

void collect(void *context, const call_log_problem *problem) {
    Found &found = *static_cast<Found *>(context);
    if (problem->is_warning == 0) {
        found.broken.push_back(fmt::format("{}: {}", problem->rule, problem->text));
        return;
    }
    std::vector<uint32_t> &slots = found.sharing[problem->id];
    if (slots.empty()) slots.push_back(problem->other_slot);
    slots.push_back(problem->slot);
}

// The library's check of the list; throws Failure when it cannot run.
call_log_check_report check_list(Found &found) {
    call_log_check_report report{};
    report.on_problem = collect;
    report.context = &found;
    const int rc = [&] {
        const Locked lock;  // the check's copy takes it again at once
        return lib().check(&report);
    }();
    if (rc != CALL_LOG_OK) fail_with_result("check", "the list cannot be checked", rc);
    return report;
}

// Calls of the run that share an id: the library's look-up by id reaches
// only one of them. One line per shared id.
std::vector<std::string> shared_id_warnings(const Found &found) {
    std::vector<std::string> lines;
    for (const auto &[id, slots] : found.sharing) {
        lines.push_back(fmt::format("calls in slots {} share id {}: show, edit and rm reach one of them",
                                    fmt::join(slots, ", "), id));
    }
    return lines;
}

void run_check(bool json, bool reset) {
    Found found;
    call_log_check_report report = check_list(found);
    if (reset) {
        if (report.broken == 0) {
            if (!json) std::cout << "the ring is sound; nothing was reset\n";
        } else {
            call_log_rebuild_report rebuilt{};
            const int rc = [&] {
                const Locked lock;  // the rebuild takes it again at once
                return lib().rebuild(&rebuilt);
            }();
            if (rc != CALL_LOG_OK) fail_with_result("check", "the list was not rebuilt", rc);
            found = Found{};
            report = check_list(found);
            if (!json && rebuilt.rebuilt != 0) {
                const uint32_t dropped = rebuilt.dropped + rebuilt.doubles;
                std::cout << (rebuilt.kept == 0
                                  ? fmt::format("emptied the list: no slot held a call to keep ({} dropped)\n", dropped)
                                  : fmt::format("rebuilt the ring from its slots: {} call(s) kept in date order, {} "
                                                "slot(s) dropped\n",
                                                rebuilt.kept, dropped));
            }
        }
    }
    const std::vector<std::string> &broken = found.broken;
    const std::vector<std::string> warnings = shared_id_warnings(found);
    const call_log_state &h = report.state;
    if (json) {
        print_json(Json{{"ok", broken.empty()},
                        {"entry_count", h.entry_count},
                        {"oldest_index", h.oldest_index},
                        {"newest_index", h.newest_index},
                        {"broken", broken},
                        {"warnings", warnings}});
    } else {
        if (broken.empty()) {
            std::cout << fmt::format(
                "ring ok: {} call(s){}\n", h.entry_count,
                h.entry_count == 0 ? "" : fmt::format(" in slots {} to {}", h.oldest_index, h.newest_index));
        } else {
            for (const auto &line : broken) print_line("broken: " + line);
        }
        for (const auto &line : warnings) std::cout << "warning: " << line << '\n';
    }
    if (!broken.empty()) {
        throw Failure(fmt::format("{} ring rule violation(s) found{}", broken.size(),
                                  reset ? "" : " (calllog check --reset rebuilds the ring from its slots)"));
    }
}

}  // namespace

void add_check_command(CLI::App &app) {
    auto json = std::make_shared<bool>(false);
    auto reset = std::make_shared<bool>(false);
    CLI::App *check = app.add_subcommand(
        "check", "Verify every ring rule of the shared list, or with --file a list file (exit 1 if one is broken)");
    check->add_flag("--json", *json, "Print the result as JSON");
    check->add_flag("--reset", *reset,
                    "If a rule is broken, rebuild the ring from the calls in its slots (oldest first, the header "
                    "set to match), or empty the list if no slot holds a call to keep");
    auto file = std::make_shared<std::string>();
    check
        ->add_option("--file", *file,
                     "Check the list file FILE instead, without loading it: where it is damaged, and which calls a "
                     "load would drop and why (- for standard input)")
        ->type_name("FILE")
        ->excludes("--reset");
    check->callback([json, reset, file] { file->empty() ? run_check(*json, *reset) : run_check_file(*file, *json); });
}

}  // namespace calllog::cli
