// A list in ordinary memory run by the core operations that call_log_save
// and call_log_load run on the shared one: its own lock, the library's save
// lock and list file, and the system-call seam the test hands in. Its calls
// as a comparable summary. For the sandboxed persistence tests (the files
// lie in /var/flash, the save lock's token file in /var/tmp/csem).
#pragma once

#include <sys/stat.h>

#include <calllog.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "list/insert_op.h"
#include "list/known_order.h"
#include "list/list_store.h"
#include "lock/private_lock.h"
#include "persist/file_replace.h"
#include "persist/load.h"
#include "persist/save.h"
#include "persist/save_lock.h"
#include "persist_support.h"
#include "segment_support.h"

namespace calllog::test {

// What tells two lists apart: each call's id, date and name, oldest first.
using CallSummary = std::vector<std::tuple<uint32_t, int64_t, std::string>>;

inline CallSummary summary_of(const call_log_shm &shm) {
    CallSummary calls;
    for (uint32_t k = 0; k < shm.header.entry_count && k < CALL_LOG_MAX_ENTRIES; ++k) {
        const call_log_entry &e = shm.entries[(shm.header.oldest_index + k) % CALL_LOG_MAX_ENTRIES];
        calls.emplace_back(e.id, e.date, std::string(e.name, strnlen(e.name, sizeof e.name)));
    }
    return calls;
}

struct CoreList {
    std::unique_ptr<call_log_shm> shm = fresh_segment();
    PrivateLock lock;
    KnownOrder order{};

    ListStore store(const Syscalls &sys) { return ListStore{shm.get(), lock, sys, order}; }

    // Adds count calls named after their number, dated from date on.
    void add_calls(uint32_t count, int64_t date) {
        for (uint32_t i = 0; i < count; ++i) {
            call_log_entry e = make_call(0, date + i);
            set_text(e.name, "Caller " + std::to_string(date + i));
            EXPECT_EQ(list::insert_entry(store(kSystemCalls), &e, 0), CALL_LOG_OK);
        }
    }
    // call_log_save's core operation, its system calls through sys.
    int save(const Syscalls &sys = kSystemCalls) {
        persist::SemaphoreSaveLock save_lock(sys);
        return persist::save_list(store(sys), save_lock, persist::kListFilePaths);
    }
    // call_log_load's core operation.
    int load(const Syscalls &sys = kSystemCalls) {
        return persist::load_list(store(sys), persist::kListFilePaths.file, nullptr);
    }
};

// The calls a load of the list file finds, read with the real calls into a
// list of their own; empty when the load fails.
inline CallSummary calls_in_list_file() {
    CoreList list;
    return list.load() == CALL_LOG_OK ? summary_of(*list.shm) : CallSummary{};
}

}  // namespace calllog::test
