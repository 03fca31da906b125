// check --file; see check_file.h. No lock: no call list is touched.
#include "check_file.h"

#include <fmt/format.h>

#include <iostream>

#include "cli_support.h"
#include "commands.h"
#include "list_file_read.h"

namespace calllog::cli {

void run_check_file(const std::string &path, bool json) {
    const std::string source = source_name(path);
    // The calls a load drops do not depend on the list it replaces: the file
    // itself sets the active flag, and only new ids come from the list.
    call_log_header fresh{};
    fresh.magic = kSegmentMagic;
    const ReaderBuild checked = build_with_reader(path, fresh);
    const ListFileRead &read = checked.read;
    if (read.result == CALL_LOG_ERR_FILE) throw Failure(fmt::format("{} {}", source, read.failure()));
    if (read.result != CALL_LOG_OK || !read.holds_list()) {
        if (json) {
            print_json(Json{{"file", source}, {"ok", false}, {"damaged", read.failure()}});
        } else {
            std::cout << "damaged: " << source << ' ' << read.failure() << '\n';
        }
        throw Failure(fmt::format("{} is no list file a load takes; a load leaves the list as it is", source));
    }
    const BuiltFromFile &built = checked.built;
    const persist::LoadReport &report = built.report;
    const uint32_t kept = built.built.list->header.entry_count;
    if (json) {
        print_json(Json{{"file", source},
                        {"ok", report.dropped.empty()},
                        {"damaged", nullptr},
                        {"calls", report.calls_read},
                        {"kept", kept},
                        {"dropped", dropped_json(report)}});
    } else {
        std::cout << fmt::format("list file {}: {} call(s), a load keeps {}\n", source, report.calls_read, kept);
        for (const persist::DroppedCall &d : report.dropped) std::cout << "dropped: " << dropped_text(d) << '\n';
    }
    if (!report.dropped.empty()) {
        throw Failure(fmt::format("a load of {} would drop {} of its {} call(s)", source, report.dropped.size(),
                                  report.calls_read));
    }
}

}  // namespace calllog::cli
