// check: verifies the ring rules on a copy of the segment taken under the
// library's lock; exit 1 with one line per broken rule. check --reset
// rebuilds a ring the library cannot repair (see header_reset.h).
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <memory>

#include "check_file.h"
#include "cli_support.h"
#include "commands.h"
#include "header_reset.h"
#include "library.h"
#include "list/ring_check.h"
#include "segment_view.h"

namespace calllog::cli {
namespace {

// Calls of the run from oldest to newest that share an id (ring_warnings):
// the library's look-up by id reaches only one of them. One line per shared id.
std::vector<std::string> shared_id_warnings(const call_log_shm &shm) {
    std::map<uint32_t, std::vector<uint32_t>> slots_of;
    for (const RingWarning &warning : ring_warnings(shm)) {
        std::vector<uint32_t> &slots = slots_of[warning.id];
        if (slots.empty()) slots.push_back(warning.earlier);
        slots.push_back(warning.slot);
    }
    std::vector<std::string> lines;
    for (const auto &[id, slots] : slots_of) {
        lines.push_back(fmt::format("calls in slots {} share id {}: show, edit and rm reach one of them",
                                    fmt::join(slots, ", "), id));
    }
    return lines;
}

void run_check(bool json, bool reset) {
    lib();
    const SegmentView view;
    std::unique_ptr<call_log_shm> copy = view.snapshot();
    if (reset) {
        if (check_ring(*copy).empty()) {
            if (!json) std::cout << "the ring is sound; nothing was reset\n";
        } else {
            const ResetReport report = reset_ring();
            copy = view.snapshot();
            if (!json) {
                std::cout << (report.kept == 0
                                  ? fmt::format("emptied the list: no slot held a call to keep ({} dropped)\n",
                                                report.dropped)
                                  : fmt::format("rebuilt the ring from its slots: {} call(s) kept in date order, {} "
                                                "slot(s) dropped\n",
                                                report.kept, report.dropped));
            }
        }
    }
    std::vector<std::string> broken;
    for (const RingFault &fault : check_ring(*copy))
        broken.push_back(fmt::format("{}: {}", rule_name(fault.rule), fault.what));
    const std::vector<std::string> warnings = shared_id_warnings(*copy);
    const call_log_header &h = copy->header;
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
            for (const auto &line : broken) std::cout << "broken: " << line << '\n';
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
