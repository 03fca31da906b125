// check --file; see check_file.h. No lock: no call list is touched.
#include "check_file.h"

#include <fmt/format.h>

#include <iostream>

#include "cli_support.h"
#include "commands.h"
#include "list_file_read.h"

namespace calllog::cli {

// Turns the outcome of check_list_file into a report and an exit status. CALL_LOG_ERR_FILE fails
// at once without a report, other errors are reported as damage and then fail, and a loadable file
// gets its counts and its dropped calls.
void run_check_file(const std::string &path, bool json) {
    const std::string source = source_name(path);
    const LoadOutcome checked = check_list_file(path);
    if (checked.result == CALL_LOG_ERR_FILE) throw Failure(fmt::format("{} {}", source, checked.failure()));
    if (checked.result != CALL_LOG_OK) {
        if (json) {
            print_json(Json{{"file", source}, {"ok", false}, {"damaged", checked.failure()}});
        } else {
            std::cout << "damaged: " << source << ' ' << checked.failure() << '\n';
        }
        // Thrown after the report, so a --json caller still gets its object along with the failing
        // exit.
        throw Failure(fmt::format("{} is no list file a load takes; a load leaves the list as it is", source));
    }
    const call_log_load_report &report = checked.report;
    if (json) {
        // damaged is present but null, so both JSON reports share their first three keys. ok is
        // false when calls would be dropped, even though the file loads.
        print_json(Json{{"file", source},
                        {"ok", checked.dropped.empty()},
                        {"damaged", nullptr},
                        {"calls", report.calls_given},
                        {"kept", report.calls_kept},
                        {"dropped", dropped_json(checked.dropped)}});
    } else {
        std::cout << fmt::format("list file {}: {} call(s), a load keeps {}\n", source, report.calls_given,
                                 report.calls_kept);
        for (const Dropped &d : checked.dropped) std::cout << "dropped: " << dropped_text(d) << '\n';
    }
    if (!checked.dropped.empty()) {
        throw Failure(fmt::format("a load of {} would drop {} of its {} call(s)", source, checked.dropped.size(),
                                  report.calls_given));
    }
}

}  // namespace calllog::cli
