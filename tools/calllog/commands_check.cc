// check: verifies the ring rules on a copy of the segment taken under the
// library's lock; exit 1 with one line per broken rule. Calls that share an
// id are reported as warnings and do not fail the check.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "cli_support.h"
#include "commands.h"
#include "library.h"
#include "list/ring_check.h"
#include "segment_view.h"

namespace calllog::cli {
namespace {

void run_check(bool json) {
    lib();
    const SegmentView view;
    const std::unique_ptr<call_log_shm> copy = view.snapshot();
    std::vector<std::string> broken;
    for (const RingFault &fault : check_ring(*copy))
        broken.push_back(fmt::format("{}: {}", rule_name(fault.rule), fault.what));
    // Allowed, but worth a look; they never fail the check.
    std::vector<std::string> warnings;
    for (const RingWarning &warning : ring_warnings(*copy)) warnings.push_back(warning.what);
    const call_log_header &h = copy->header;
    if (json) {
        print_json(Json{{"ok", broken.empty()},
                        {"entry_count", h.entry_count},
                        {"oldest_index", h.oldest_index},
                        {"newest_index", h.newest_index},
                        {"broken", broken},
                        {"warnings", warnings}});
    } else {
        for (const auto &line : warnings) std::cout << "warning: " << line << '\n';
        if (broken.empty()) {
            std::cout << fmt::format(
                "ring ok: {} call(s){}\n", h.entry_count,
                h.entry_count == 0 ? "" : fmt::format(" in slots {} to {}", h.oldest_index, h.newest_index));
        } else {
            for (const auto &line : broken) std::cout << "broken: " << line << '\n';
        }
    }
    if (!broken.empty()) throw Failure(fmt::format("check: {} ring rule violation(s) found", broken.size()));
}

}  // namespace

void add_check_command(CLI::App &app) {
    auto json = std::make_shared<bool>(false);
    CLI::App *check =
        app.add_subcommand("check", "Verify every ring rule of the shared list (exit 1 if one is broken)");
    check->add_flag("--json", *json, "Print the result as JSON");
    check->callback([json] { run_check(*json); });
}

}  // namespace calllog::cli
