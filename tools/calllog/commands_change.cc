// add, edit, rm and clear: changing the call list. Every value is checked
// before anything changes; each command holds the library's lock (Locked)
// across its checks and its changes, so no other process acts in between.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <memory>

#include "cli_support.h"
#include "commands.h"
#include "library.h"
#include "record_fields.h"
#include "refusal.h"
#include "snapshot.h"

namespace calllog::cli {
namespace {

struct AddArgs {
    CallOptions call;
    std::string repeat;
    std::string every;
    bool json = false;
};

void print_notes(const std::vector<std::string> &notes) {
    for (const auto &n : notes) note(n);
}

// Stores one call under the lock; throws Failure saying why when the list
// drops it. Takes the lock.
void store_call(const Library &l, call_log_entry &entry, bool keep_id) {
    Locked lock;
    if (keep_id) {
        call_log_entry existing{};
        if (l.get_entry_by_id(entry.id, &existing) == CALL_LOG_OK) {
            throw UsageError(fmt::format("--id: a call with id {} is already stored", entry.id));
        }
    }
    // Under the lock the insert decides exactly as these checks do.
    const bool active = l.get_active() != 0;
    call_log_entry oldest{};
    const bool full = list_state().entry_count >= kSlots;
    const bool too_old =
        full && l.get_entry_by_pos(l.get_oldest_index(), &oldest) == CALL_LOG_OK && entry.date < oldest.date;
    const int rc = l.create_new_entry_and_id(&entry, keep_id ? 1 : 0);
    if (rc != CALL_LOG_OK) fail_with_refusal("add", "the call was refused", rc);
    const bool stored = keep_id ? active && !too_old : entry.id != 0;
    if (!stored) {
        // The library answers CALL_LOG_OK for a call it drops by its rules.
        throw Failure(!active ? "the call was not stored: the list is inactive (calllog active on)"
                              : "the call was not stored: the list is full (400 calls) and the call is older than "
                                "its oldest call");
    }
}

void run_add(const AddArgs &a) {
    call_log_entry entry{};
    std::vector<std::string> notes;
    entry.calltype = 1;                        // a call every mask that selects calls of the list sees
    apply_call_options(a.call, entry, notes);  // bad values never attach the list
    if (!a.call.date) entry.date = static_cast<int64_t>(std::time(nullptr));
    const bool keep_id = a.call.id.has_value();
    if (!keep_id) entry.id = 0;
    // A call with a new id gets its city from the list itself: empty, or
    // the phone book's on a German device; a city given would be lost.
    if (a.call.city && !keep_id) {
        throw UsageError(
            "--city: a new call's city is set by the list (the phone book's on a German device, else empty); "
            "give --id as well to store a city as given");
    }
    const int64_t repeat = a.repeat.empty() ? 1 : parse_integer("--repeat", a.repeat, 1, 100000);
    const int64_t every = a.every.empty() ? 60 : parse_integer("--every", a.every, 0, int64_t{86400} * 365);
    if (keep_id && repeat > 1) throw UsageError("--repeat: each call needs an id of its own; leave out --id");
    // Counted back from the last call, so that none lies in the future and
    // a later plain add is never older than the list's oldest call.
    int64_t first_date = 0;
    if (__builtin_mul_overflow(repeat - 1, every, &first_date) ||
        __builtin_sub_overflow(entry.date, first_date, &first_date)) {
        throw UsageError("--repeat: the first call would lie before the earliest date the list holds");
    }
    const Library &l = lib();
    print_notes(notes);

    const call_log_entry last = entry;
    for (int64_t i = 0; i < repeat; ++i) {
        entry = last;
        entry.date = first_date + i * every;
        if (entry.date == 0) entry.date = 1;  // never the refused date 0
        store_call(l, entry, keep_id);
        if (a.json) {
            call_log_entry stored_entry{};
            l.get_entry_by_id(entry.id, &stored_entry);
            print_json_line(call_to_json(stored_entry));
        } else {
            std::cout << entry.id << '\n';
        }
    }
}

struct EditArgs {
    std::string id;
    CallOptions call;
    bool json = false;
};

// The date of the call in slot; 0 for a free slot. Requires Locked.
int64_t date_in(const Library &l, uint32_t slot) {
    call_log_entry entry{};
    return l.get_entry_by_pos(slot, &entry) == CALL_LOG_OK && entry.id != 0 ? entry.date : 0;
}

// The slot holding id inside the ring, or kSlots. Requires Locked.
uint32_t slot_of(const Library &l, const call_log_state &h, uint32_t id) {
    if (h.entry_count == 0) return kSlots;
    for (uint32_t slot = h.oldest_index, n = 0; n < h.entry_count && slot < kSlots; ++n, slot = next_slot(slot)) {
        call_log_entry entry{};
        if (l.get_entry_by_pos(slot, &entry) == CALL_LOG_OK && entry.id == id) return slot;
    }
    return kSlots;
}

// Whether the call in slot may carry date without leaving the date order.
// Requires Locked.
bool fits_in_place(const Library &l, const call_log_state &h, uint32_t slot, int64_t date) {
    if (slot != h.oldest_index && date_in(l, prev_slot(slot)) > date) return false;
    if (slot != h.newest_index && date_in(l, next_slot(slot)) < date) return false;
    return true;
}

void report_edit(const Library &l, uint32_t id, bool moved, bool json) {
    if (json) {
        call_log_entry stored{};
        l.get_entry_by_id(id, &stored);
        print_json(Json{{"rewrote", id}, {"moved", moved}, {"call", call_to_json(stored)}});
    } else {
        std::cout << (moved ? fmt::format("rewrote call {} and moved it to its place by date\n", id)
                            : fmt::format("rewrote call {}\n", id));
    }
}

void run_edit(const EditArgs &a) {
    const auto id = static_cast<uint32_t>(parse_integer("ID", a.id, 1, UINT32_MAX));
    if (!a.call.any()) throw UsageError("name at least one field to change (calllog help edit lists them)");
    {
        // Bad values never attach the list: checked once on a blank record.
        call_log_entry blank{};
        std::vector<std::string> ignored;
        apply_call_options(a.call, blank, ignored);
    }
    const Library &l = lib();
    Locked lock;
    call_log_entry entry{};
    const int found = l.get_entry_by_id(id, &entry);
    if (found == CALL_LOG_ERR_NOT_FOUND) fail_with_result("edit", fmt::format("no call has id {}", id), found);
    if (found != CALL_LOG_OK) fail_with_result("edit", "the call cannot be read", found);
    const int64_t old_date = entry.date;
    std::vector<std::string> notes;
    apply_call_options(a.call, entry, notes);
    print_notes(notes);

    const call_log_state state = list_state();
    const uint32_t slot = slot_of(l, state, id);
    if (entry.date == old_date || slot == kSlots || fits_in_place(l, state, slot, entry.date)) {
        const int rc = l.write_entry(&entry);
        if (rc != CALL_LOG_OK) fail_with_refusal("edit", fmt::format("call {} was not rewritten", id), rc);
        report_edit(l, id, false, a.json);
        return;
    }
    // The list keeps its calls in date order and a rewrite does not move a
    // call, so a new date that leaves the order moves the call, keeping its
    // id: removed and inserted again under the one lock.
    if (l.get_active() == 0) {
        throw Failure(fmt::format(
            "edit: the new date would move call {} among the others, and the list is inactive, so it could not be "
            "inserted again; nothing changed (calllog active on)",
            id));
    }
    int rc = l.remove_entry(id);
    if (rc == CALL_LOG_OK) rc = l.create_new_entry_and_id(&entry, 1);
    if (rc != CALL_LOG_OK) fail_with_refusal("edit", fmt::format("call {} was not moved", id), rc);
    report_edit(l, id, true, a.json);
}

void run_rm(const std::vector<std::string> &texts, bool json) {
    const Library &l = lib();
    std::vector<uint32_t> ids;
    for (const auto &t : texts) ids.push_back(static_cast<uint32_t>(parse_integer("ID", t, 1, UINT32_MAX)));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    Locked lock;
    std::vector<uint32_t> missing;
    for (const uint32_t id : ids) {
        call_log_entry entry{};
        if (l.get_entry_by_id(id, &entry) != CALL_LOG_OK) missing.push_back(id);
    }
    if (!missing.empty()) {
        fail_with_result("rm", fmt::format("no call has id {}; nothing was removed", fmt::join(missing, ", ")),
                         CALL_LOG_ERR_NOT_FOUND);
    }
    // A list file may hold two calls of one id; the library removes one of
    // them, and the other stays.
    std::vector<uint32_t> remaining;
    for (const uint32_t id : ids) {
        const int rc = l.remove_entry(id);
        if (rc != CALL_LOG_OK) fail_with_refusal("rm", fmt::format("call {} was not removed", id), rc);
        call_log_entry other{};
        const bool remains = l.get_entry_by_id(id, &other) == CALL_LOG_OK;
        if (remains) remaining.push_back(id);
        if (!json) {
            std::cout << fmt::format(
                "removed call {}{}\n", id,
                remains ? fmt::format("; another call with id {} remains (calllog show {})", id, id) : "");
        }
    }
    if (json) print_json(Json{{"removed", ids}, {"remaining", remaining}});
}

struct ClearArgs {
    std::string calltype;
    bool json = false;
};

void run_clear(const ClearArgs &a) {
    const Library &l = lib();
    const bool by_type = !a.calltype.empty();
    const auto type = by_type ? static_cast<uint32_t>(parse_integer("--calltype", a.calltype, 0, UINT32_MAX)) : 0;
    Locked lock;
    const std::size_t before = all_calls_newest_first().size();
    const int rc = by_type ? l.clear_by_type(type) : l.clear();
    if (rc != CALL_LOG_OK) fail_with_refusal("clear", "the list was not cleared", rc);
    const std::size_t removed = before - all_calls_newest_first().size();
    if (a.json) {
        print_json(Json{{"removed", removed}, {"calltype", by_type ? Json(type) : Json()}});
        return;
    }
    std::cout << (by_type ? fmt::format("removed {} call(s) of calltype {}\n", removed, type)
                          : fmt::format("removed {} call(s); the list is empty\n", removed));
}

}  // namespace

void add_change_commands(CLI::App &app) {
    auto add_args = std::make_shared<AddArgs>();
    CLI::App *add = app.add_subcommand(
        "add",
        "Record a call (calltype 1 and the date now unless given); prints its new id. The city comes from the phone "
        "book on a German device and is empty elsewhere; --city needs --id.");
    add_call_options(*add, add_args->call, true);
    add->add_option("--repeat", add_args->repeat,
                    "Store N such calls, the last at --date (default now), each earlier one --every before the next "
                    "(fills the list)")
        ->type_name("N");
    add->add_option("--every", add_args->every, "Seconds between the repeated calls' dates (default 60)")
        ->type_name("SECONDS");
    add->add_flag("--json", add_args->json, "Print each stored call as JSON, one object a line, instead of its id");
    add->callback([add_args] { run_add(*add_args); });

    auto edit_args = std::make_shared<EditArgs>();
    CLI::App *edit = app.add_subcommand("edit", "Rewrite chosen fields of a stored call (at least one)");
    edit->add_option("ID", edit_args->id, "Id of the call")->required();
    add_call_options(*edit, edit_args->call, false);
    edit->add_flag("--json", edit_args->json, "Print the result and the rewritten call as JSON");
    edit->callback([edit_args] { run_edit(*edit_args); });

    auto rm_ids = std::make_shared<std::vector<std::string>>();
    auto rm_json = std::make_shared<bool>(false);
    CLI::App *rm = app.add_subcommand("rm", "Remove calls by id (all or none)");
    rm->add_option("ID", *rm_ids, "Ids of the calls")->required();
    rm->add_flag("--json", *rm_json, "Print the removed ids, and those another call still has, as JSON");
    rm->callback([rm_ids, rm_json] { run_rm(*rm_ids, *rm_json); });

    auto clear_args = std::make_shared<ClearArgs>();
    CLI::App *clear = app.add_subcommand("clear", "Remove every call, or every call of one calltype");
    clear->add_option("--calltype", clear_args->calltype, "Remove only the calls of this calltype")->type_name("TYPE");
    clear->add_flag("--json", clear_args->json, "Print the number of removed calls as JSON");
    clear->callback([clear_args] { run_clear(*clear_args); });
}

}  // namespace calllog::cli
