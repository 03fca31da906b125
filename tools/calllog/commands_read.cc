// list, show, today and status: reading the call list. Each command copies
// what it shows under the library's lock and prints after releasing it.
#include <fmt/format.h>
#include <sys/stat.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>

#include "cli_support.h"
#include "commands.h"
#include "dates.h"
#include "foreign_objects.h"
#include "library.h"
#include "lock_wait.h"
#include "refusal.h"
#include "snapshot.h"
#include "standard_output.h"
#include "table.h"
#include "utf8.h"

namespace calllog::cli {

namespace {

// Option texts as typed on the command line. An empty string means the option was not given, which
// is what run_list and ListFilter test before they parse one.
struct ListArgs {
    std::string mask;
    std::string limit;
    std::string since, until, number, calltype;
    bool no_header = false;
    bool json = false;
};

// The filters of list beyond the library's mask, checked before the list is read.
struct ListFilter {
    // Both bounds are inclusive. They are optionals because 0 is itself a possible number of
    // seconds: an unset bound lets each date pass, a bound of 0 is still compared.
    std::optional<int64_t> since, until;
    std::optional<uint32_t> calltype;
    std::string number;

    // The notes parse_date collects are held back until the dates and the calltype have all been
    // parsed, so they come out together and before any output of the list.
    explicit ListFilter(const ListArgs &a) : number(a.number) {
        std::vector<std::string> notes;
        if (!a.since.empty()) since = parse_date("--since", a.since, &notes);
        if (!a.until.empty()) until = parse_date("--until", a.until, &notes);
        if (!a.calltype.empty()) {
            calltype = static_cast<uint32_t>(parse_integer("--calltype", a.calltype, 0, UINT32_MAX));
        }
        for (const auto &n : notes) note(n);
    }

    // Tests whether a filter was given, not its value, so a since or a calltype of 0 counts. The
    // mask and the limit are not part of it; run_list uses the answer to word its message for an
    // empty result.
    bool any() const { return since || until || calltype || !number.empty(); }

    // A call must pass all the filters given. With since 100 and until 200, calls dated 100 and
    // 200 stay while 99 and 201 go. The number matches anywhere in the call's number, byte for
    // byte; an empty one is found at position 0 of any text, so it needs no test of its own.
    bool keeps(const call_log_entry &c) const {
        return (!since || c.date >= *since) && (!until || c.date <= *until) && (!calltype || c.calltype == *calltype) &&
               field_text(c.number).find(number) != std::string_view::npos;
    }
};

void run_list(const ListArgs &a) {
    // -1 stands for no mask and selects the walk over the whole list below, so a parsed mask must
    // never be negative.
    const int mask = a.mask.empty() ? -1 : parse_mask(a.mask);
    // SIZE_MAX means no limit, as no vector can be longer. A given limit must be from 1 to 400, so
    // 0 is no way to ask for an empty list.
    const std::size_t limit =
        a.limit.empty() ? SIZE_MAX : static_cast<std::size_t>(parse_integer("--limit", a.limit, 1, 400));
    const ListFilter filter(a);
    std::vector<call_log_entry> calls = mask < 0 ? all_calls_newest_first() : calls_selected_by(mask);
    // remove_if keeps the order of the calls that stay, and the cut to the limit below depends on
    // that.
    calls.erase(std::remove_if(calls.begin(), calls.end(), [&](const call_log_entry &c) { return !filter.keeps(c); }),
                calls.end());
    // Cut after filtering, so the limit counts matches: with 30 calls, 8 of them matching, and a
    // limit of 5, the 5 matches nearest the front are shown. Cutting first would search just the
    // first 5 calls. As the newest call comes first, resize drops the oldest matches.
    if (calls.size() > limit) calls.resize(limit);
    // Handled before the test for an empty list, so a script gets an empty array when nothing
    // matches and never the sentence meant for people.
    if (a.json) {
        Json out = Json::array();
        std::vector<TextChange> changes;
        for (const auto &c : calls) out.push_back(call_to_json(c, &changes));
        // One note sums up the changes of text for the whole array, not one for each call.
        if (!changes.empty()) note(summarize(changes));
        print_json(out);
        return;
    }
    if (calls.empty()) {
        if (a.no_header) return;
        // A filter decides the wording before the mask does: with both a mask and a number given
        // and nothing left, the message is "no calls match", since the mask alone may have
        // selected some.
        std::cout << (filter.any() ? std::string("no calls match\n")
                      : mask < 0   ? std::string("no calls\n")
                                   : fmt::format("no calls selected by mask {}\n", mask));
        return;
    }
    // Shortened only for a person at a terminal; a pipe gets every text whole.
    std::cout << format_call_table(calls, TableLayout{!a.no_header, output_is_terminal() ? output_width() : 0});
}

// Every stored call with the id, oldest first: a list file may hold two
// calls of one id, and the library's look-up finds only one of them.
std::vector<call_log_entry> calls_with_id(uint32_t id) {
    std::vector<call_log_entry> found;
    for (const auto &c : all_calls_newest_first()) {
        // The walk meets the newest call first, so inserting at the front turns the order round:
        // newer A gives [A], then older B gives [B, A].
        if (c.id == id) found.insert(found.begin(), c);
    }
    return found;
}

void run_show(const std::string &id_text, bool json) {
    // Id 0 is refused here, before the lock is taken. The upper bound makes the cast to 32 bits
    // lossless.
    const auto id = static_cast<uint32_t>(parse_integer("ID", id_text, 1, UINT32_MAX));
    call_log_entry entry{};
    std::vector<call_log_entry> calls;
    {
        // One lock spans both the look-up and the walk, so no other process can change the list
        // between them and both speak of the same calls. The block ends before anything is
        // printed, so a slow reader of the output does not keep the list locked.
        const Locked lock;      // the lookups take it again at once
        refuse_damaged_list();  // else the library finds no call of any id
        const int rc = lib().get_entry_by_id(id, &entry);
        if (rc == CALL_LOG_ERR_NOT_FOUND) fail_with_result("show", fmt::format("no call has id {}", id), rc);
        if (rc != CALL_LOG_OK) fail_with_result("show", "the call cannot be read", rc);
        calls = calls_with_id(id);
    }
    // Falls back on the entry the library's look-up gave, so the loop below has at least one call
    // to print.
    if (calls.empty()) calls.push_back(entry);
    if (calls.size() > 1) {
        note(fmt::format("{} calls share id {}; every one is shown, oldest first (calllog check)", calls.size(), id));
    }
    std::vector<TextChange> changes;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (json) {
            // One object a line when there are more, as the other repeating outputs.
            if (calls.size() > 1) {
                print_json_line(call_to_json(calls[i], &changes));
            } else {
                print_json(call_to_json(calls[i], &changes));
            }
        } else {
            // The blank line goes between calls, not before the first or after the last.
            std::cout << (i > 0 ? "\n" : "") << format_call_details(calls[i]);
        }
    }
    // Only the JSON branch fills changes, so the plain form never prints this note.
    if (!changes.empty()) note(summarize(changes));
}

// The library's start of today: now less the local time of day.
int64_t start_of_today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // At 15:20:05 local time this subtracts 54000 + 1200 + 5 = 55205 seconds. It serves for
    // display alone: the library does the counting and is not handed this value.
    return static_cast<int64_t>(now) - (3600 * tm.tm_hour + 60 * tm.tm_min + tm.tm_sec);
}

void run_today(const std::string &mask_text, bool json) {
    // Without --mask the count uses 7, unlike list, which then applies no mask at all. The mask in
    // use is printed with the counts either way.
    const int mask = mask_text.empty() ? 7 : parse_mask(mask_text);
    int32_t other = 0, path = 0, port5 = 0, type3 = 0;
    {
        const Locked lock;      // the count takes it again at once
        refuse_damaged_list();  // else every count is 0
        lib().get_calls_today(mask, &other, &path, &port5, &type3);
    }
    if (json) {
        print_json(Json{{"mask", mask},
                        {"since", start_of_today()},
                        {"other_calls", other},
                        {"path_calls", path},
                        {"port5_calls", port5},
                        {"type3_calls", type3}});
        return;
    }
    std::cout << fmt::format("Calls today (since {}), mask {}:\n", format_local(start_of_today()), mask);
    std::cout << format_pairs({{"  other calls", std::to_string(other)},
                               {"  recordings (ports 40-49 with a file)", std::to_string(path)},
                               {"  on port 5", std::to_string(port5)},
                               {"  of calltype 3", std::to_string(type3)}});
}

// A time of 0 means no save is recorded, so it is not shown as a date in 1970. Other times are
// given both as local time and as raw seconds.
std::string when(int64_t seconds) {
    return seconds == 0 ? "never (0)" : fmt::format("{} ({})", format_local(seconds), seconds);
}

// Who holds a lock (CALL_LOG_LOCK_*): "free", "held by pid 12 (recorder)".
// A lock that cannot be asked because another user's object stands in for
// it (a save lock's set made first by another user) names that object.
std::string lock_state(int lock) {
    // The answer has three cases: 0 is free, a positive number is the holder's pid, and a negative
    // one means the lock could not be asked. The last must not be shown as free.
    const int32_t pid = lib().get_lock_holder(lock);
    if (pid == 0) return "free";
    if (pid > 0) return "held by " + describe_process(pid);
    const std::optional<std::string> foreign = describe_foreign_object();
    return foreign ? "unknown: another user owns or may change " + *foreign : "unknown (cannot be asked)";
}

// The same three cases as lock_state, for scripts: held is true, false or null, null being
// unknown. The pid and holder fields appear only with true, and foreign_object only with null,
// when such an object is found.
Json lock_json(int lock) {
    const int32_t pid = lib().get_lock_holder(lock);
    if (pid > 0) return Json{{"held", true}, {"pid", pid}, {"holder", describe_process(pid)}};
    if (pid == 0) return Json{{"held", false}};
    Json unknown{{"held", nullptr}};
    if (const std::optional<std::string> foreign = describe_foreign_object()) unknown["foreign_object"] = *foreign;
    return unknown;
}

// Without the lock, so that it answers at once while a process that is
// stopped or stuck holds it, and can name that process.
void run_status(bool json) {
    // One copy serves all the header fields below. As it is taken without the lock, a writer may
    // be at work meanwhile, so the fields need not agree with each other, for instance entry_count
    // with newest_index.
    const call_log_state h = list_state_unlocked();
    struct stat file {};
    // Three cases follow from these two flags: nothing found at the path, a regular file, or
    // something else there. The size and time in file are used only for a regular file.
    const bool exists = stat(kFlashFile, &file) == 0;
    const bool has_file = exists && S_ISREG(file.st_mode);
    if (json) {
        // bytes is null both when there is no file and when something else is at the path;
        // not_a_file, added in the second case alone, tells them apart.
        Json flash = has_file ? Json{{"path", kFlashFile}, {"bytes", file.st_size}, {"modified", file.st_mtime}}
                              : Json{{"path", kFlashFile}, {"bytes", nullptr}};
        if (exists && !has_file) flash["not_a_file"] = S_ISDIR(file.st_mode) ? "a directory" : "not a regular file";
        // active is the lowest bit of the byte and active_byte the whole of it: a byte of 2 gives
        // false and 2, a byte of 3 gives true and 3. The local forms of the save times are null
        // for a time of 0.
        print_json(Json{{"magic", h.magic},
                        {"initialised", h.magic == CALL_LOG_SHM_KEY},
                        {"nextid", h.nextid},
                        {"change_count", h.change_count},
                        {"entry_count", h.entry_count},
                        {"oldest_index", h.oldest_index},
                        {"newest_index", h.newest_index},
                        {"active", (h.active & 1) != 0},
                        {"active_byte", h.active},
                        {"lastsave", h.lastsave},
                        {"lastsave_local", h.lastsave == 0 ? Json() : Json(format_iso_local(h.lastsave))},
                        {"firstsave", h.firstsave},
                        {"firstsave_local", h.firstsave == 0 ? Json() : Json(format_iso_local(h.firstsave))},
                        {"flash_file", flash},
                        {"list_lock", lock_json(CALL_LOG_LOCK_LIST)},
                        {"save_lock", lock_json(CALL_LOG_LOCK_SAVE)}});
        return;
    }
    std::cout << format_pairs({
        {"magic",
         fmt::format("0x{:08X}{}", h.magic, h.magic == CALL_LOG_SHM_KEY ? " (initialised)" : " (NOT initialised)")},
        {"nextid", std::to_string(h.nextid)},
        {"change_count", std::to_string(h.change_count)},
        {"entry_count", fmt::format("{} of {}", h.entry_count, CALL_LOG_MAX_ENTRIES)},
        {"oldest_index", std::to_string(h.oldest_index)},
        {"newest_index", std::to_string(h.newest_index)},
        {"active", (h.active & 1) != 0 ? "yes (1): new calls are recorded" : "no (0): new calls are dropped"},
        {"lastsave", when(h.lastsave)},
        {"firstsave", when(h.firstsave)},
        {"flash file",
         has_file ? fmt::format("{}, {} bytes, written {}", kFlashFile, file.st_size, format_local(file.st_mtime))
         : exists ? fmt::format("{} is {}, not a list file", kFlashFile,
                                S_ISDIR(file.st_mode) ? "a directory" : "not a regular file")
                  : fmt::format("{} (none yet)", kFlashFile)},
        {"list lock", lock_state(CALL_LOG_LOCK_LIST)},
        {"save lock", lock_state(CALL_LOG_LOCK_SAVE)},
    });
}

}  // namespace

// Each command's option values live in a shared_ptr, because CLI11 writes into them and runs the
// callbacks while parsing, after this function has returned. The callbacks capture the pointers by
// value, which keeps the values alive; capturing the local variables by reference would leave them
// dangling.
void add_read_commands(CLI::App &app) {
    auto list_args = std::make_shared<ListArgs>();
    CLI::App *list = app.add_subcommand("list", "List the calls, newest first");
    // The mask, dates, calltype and limit are bound as plain strings, so CLI11 does not check
    // them; run_list parses them and sets their ranges.
    list->add_option("--mask", list_args->mask,
                     "Show only the calls the library's walk selects by this mask (default: every stored call; the "
                     "table below)")
        ->type_name("MASK");
    list->add_option("--since", list_args->since, "Show only the calls dated at or after DATE (as add --date takes it)")
        ->type_name("DATE");
    list->add_option("--until", list_args->until, "Show only the calls dated at or before DATE")->type_name("DATE");
    list->add_option("--number", list_args->number, "Show only the calls whose number holds this text")
        ->type_name("TEXT");
    list->add_option("--calltype", list_args->calltype, "Show only the calls of this calltype")->type_name("TYPE");
    list->add_option("--limit", list_args->limit, "Show at most this many calls (the newest)")->type_name("N");
    list->add_flag("--no-header", list_args->no_header,
                   "Print no line of column names (and nothing for no calls), for scripts");
    list->add_flag("--json", list_args->json, "Print a JSON array of calls");
    list->footer(std::string("On a terminal, names and cities are shortened with \u2026 to fit its width; into a "
                             "pipe or a file every text is whole.\n") +
                 kMaskTable);
    list->callback([list_args] { run_list(*list_args); });

    auto show_id = std::make_shared<std::string>();
    auto show_json = std::make_shared<bool>(false);
    CLI::App *show = app.add_subcommand("show", "Show every field of one call");
    // As ID is required, CLI11 refuses a command line without it and run_show is not called.
    show->add_option("ID", *show_id, "Id of the call")->required();
    show->add_flag("--json", *show_json, "Print the call as JSON (one object a line when calls share the id)");
    show->callback([show_id, show_json] { run_show(*show_id, *show_json); });

    auto today_mask = std::make_shared<std::string>();
    auto today_json = std::make_shared<bool>(false);
    CLI::App *today = app.add_subcommand("today", "Count today's calls: other, recordings, port 5, calltype 3");
    today->add_option("--mask", *today_mask, "Count only the calls this mask selects (default 7; the table below)")
        ->type_name("MASK");
    today->footer(kMaskTable);
    today->add_flag("--json", *today_json, "Print the counters as JSON");
    today->callback([today_mask, today_json] { run_today(*today_mask, *today_json); });

    auto status_json = std::make_shared<bool>(false);
    CLI::App *status = app.add_subcommand(
        "status",
        "Show every header field of the list, the flash file, and who holds the list lock and the save lock (at once, "
        "also while another process holds the list lock: the fields are read without it, each a moment old)");
    status->add_flag("--json", *status_json, "Print the status as JSON");
    status->callback([status_json] { run_status(*status_json); });
}

}  // namespace calllog::cli
