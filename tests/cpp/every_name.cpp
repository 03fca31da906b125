// A client of calllog.hpp that uses every name it declares and checks each
// answer. Compiled under every supported standard with both compilers, and
// built against an installed prefix; it ends 0 and prints "every name works"
// only when each answer was right.
#include <calllog.hpp>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <system_error>
#include <type_traits>

namespace {

// Wrong answers only add up here, so that one run reports them all; run() turns a count above 0
// into exit status 1.
int g_failures = 0;

// A wrong answer goes to stderr and the run continues; stdout is left to the one closing line.
void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "wrong: %s\n", what);
        ++g_failures;
    }
}

// The empty braces zero the record first, so id starts at 0 and the text fields not set here are
// empty strings.
call_log_entry call_of_type(std::uint32_t calltype, std::time_t date) {
    call_log_entry call{};
    call.date = date;
    call.calltype = calltype;
    call.port = 1;
    std::strcpy(call.number, "0221 555");
    return call;
}

int run() {
    static_assert(std::is_error_code_enum<calllog::errc>::value, "errc converts to std::error_code");
    const calllog::errc all[] = {calllog::errc::fail, calllog::errc::not_found, calllog::errc::invalid,
                                 calllog::errc::file, calllog::errc::xml,       calllog::errc::busy};
    for (const calllog::errc code : all) {
        const std::error_code made = calllog::make_error_code(code);
        check(made == code && &made.category() == &calllog::error_category(), "make_error_code");
        check(!made.message().empty(), "message");
    }
    check(std::strcmp(calllog::error_category().name(), "calllog") == 0, "category name");

    const std::time_t now = std::time(nullptr);
    calllog::list_lock lock;
    {
        const std::scoped_lock held(lock);
        // The guard already holds the lock, so this takes a second level, which needs its own
        // unlock before the guard gives back the first.
        check(lock.try_lock(), "try_lock nests in the holder");
        lock.unlock();
    }
    lock.lock();
    lock.unlock();

    call_log_entry first = call_of_type(1, now);
    // The && fixes the order: insert runs first and writes the id that is then read. Id 1 needs a
    // list that has given out no id yet.
    check(!calllog::insert(first) && first.id == 1, "insert");
    call_log_entry kept = call_of_type(2, now + 1);
    // One second newer than the first call, so id 40 must lead the listing further down.
    kept.id = 40;
    check(!calllog::insert_keeping_id(kept), "insert_keeping_id");
    kept.id = 0;
    check(calllog::insert_keeping_id(kept) == calllog::errc::invalid, "insert_keeping_id with id 0");

    std::strcpy(first.name, "Renamed");
    check(!calllog::rewrite(first), "rewrite");
    const std::optional<call_log_entry> found = calllog::find(1);
    check(found && calllog::field_text(found->name) == "Renamed", "find, field_text");
    check(!calllog::find(999), "find of an unknown id");

    int seen = 0;
    calllog::for_each(1 | 2 | 4, [&seen](const call_log_entry &) { ++seen; });
    check(seen == 2, "for_each");
    const std::vector<call_log_entry> listed = calllog::calls(1 | 2 | 4);
    check(listed.size() == 2 && listed[0].id == 40 && listed[1].id == 1, "calls, newest first");
    const calllog::today_counts today = calllog::calls_today(1 | 2 | 4);
    check(today.other == 2 && today.recordings == 0 && today.port5 == 0 && today.type3 == 0, "calls_today");

    // Saved while both calls are stored: the removals below empty the list, and load must still
    // find 2 calls in the file.
    check(!calllog::save(), "save");
    check(!calllog::clear_type(2) && calllog::calls(2).empty(), "clear_type");
    // Left to right: the first remove takes call 1 away, so the second finds nothing under that
    // id.
    check(!calllog::remove(1) && calllog::remove(1) == calllog::errc::not_found, "remove");
    check(!calllog::clear(), "clear");
    check(!calllog::load() && calllog::calls(1 | 2 | 4).size() == 2, "load");
    check(!calllog::set_active(false) && !calllog::set_active(true), "set_active");

    if (g_failures != 0) return 1;
    std::puts("every name works");
    return 0;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception &error) {  // list_lock::lock, or no memory for calls()
        std::fprintf(stderr, "wrong: %s\n", error.what());
        return 1;
    }
}
