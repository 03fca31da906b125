/*
 * calllog.hpp - the shared call list for C++ programs (C++17 and later).
 *
 * Header-only over the C functions of calllog.h, so a program links the same
 * library and the ABI stays the C one. What it adds:
 *  - result codes as std::error_code (calllog::errc, false for success), so
 *    `calllog::remove(9) == calllog::errc::not_found` reads as it says;
 *  - list_lock, a TimedLockable handle to the list's one lock, so
 *    std::lock_guard, std::unique_lock (also with a timeout) and
 *    std::scoped_lock release it on every path;
 *  - wait_for_change with a std::chrono duration;
 *  - for_each with any callable, capturing lambdas included, and calls()
 *    and find() that hand back copies;
 *  - the calls beyond the base interface with their reports as values:
 *    load_file, check_file, place_calls, save_file, save_fd, state, check
 *    and rebuild.
 *
 * Only list_lock::lock throws (std::system_error when the lock cannot be
 * taken), besides std::bad_alloc from calls() and the reports of the calls
 * beyond the base interface, and whatever the function given to for_each
 * throws, which for_each passes on after the walk.
 *
 * The lock rules of calllog.h hold unchanged: the lock is recursive and
 * belongs to the thread that took it, so a std::unique_lock on it must not
 * be handed to another thread.
 */
#ifndef CALLLOG_HPP
#define CALLLOG_HPP

#include <calllog.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace calllog {

enum class errc : int {
    fail = CALL_LOG_ERR_FAIL,
    not_found = CALL_LOG_ERR_NOT_FOUND,
    invalid = CALL_LOG_ERR_INVALID,
    file = CALL_LOG_ERR_FILE,
    xml = CALL_LOG_ERR_XML,
    busy = CALL_LOG_ERR_BUSY,
    interrupted = CALL_LOG_ERR_INTERRUPTED,
};

namespace detail {

class category final : public std::error_category {
public:
    const char *name() const noexcept override { return "calllog"; }
    std::string message(int code) const override {
        switch (code) {
            case 0:
                return "done";
            case CALL_LOG_ERR_FAIL:
                return "no call list, or its lock cannot be taken";
            case CALL_LOG_ERR_NOT_FOUND:
                return "no call has this id";
            case CALL_LOG_ERR_INVALID:
                return "invalid argument";
            case CALL_LOG_ERR_FILE:
                return "the list file cannot be opened or written";
            case CALL_LOG_ERR_XML:
                return "the list cannot be turned into an XML document";
            case CALL_LOG_ERR_BUSY:
                return "another holder has the lock, or the time passed";
            case CALL_LOG_ERR_INTERRUPTED:
                return "a signal ended the wait";
            default:
                return "unknown calllog error " + std::to_string(code);
        }
    }
};

}  // namespace detail

// One category per process, so codes compare equal wherever they were made:
// an inline function's static is shared by the translation units of one
// binary, and default visibility makes the dynamic linker bind every binary
// to one copy, also those built with hidden visibility.
#if defined(__GNUC__)
#define CALLLOG_HPP_ONE_COPY __attribute__((visibility("default")))
#else
#define CALLLOG_HPP_ONE_COPY
#endif
CALLLOG_HPP_ONE_COPY inline const std::error_category &error_category() noexcept {
    static const detail::category instance;
    return instance;
}

inline std::error_code make_error_code(errc e) noexcept { return {static_cast<int>(e), error_category()}; }

}  // namespace calllog

namespace std {
template <>
struct is_error_code_enum<calllog::errc> : true_type {};
}  // namespace std

namespace calllog {

namespace detail {

// A C result as an error code: 0 is success, anything else keeps its value.
inline std::error_code result(int code) noexcept {
    return code == CALL_LOG_OK ? std::error_code{} : std::error_code{code, error_category()};
}

// A duration as the C calls' milliseconds: rounded up, 0 for one that has
// passed, at most INT_MAX.
template <class Rep, class Period>
int timeout_ms(const std::chrono::duration<Rep, Period> &timeout) noexcept {
    if (timeout <= timeout.zero()) return 0;
    if (timeout >= std::chrono::milliseconds(INT_MAX)) return INT_MAX;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
}

}  // namespace detail

// The list's one cross-process lock. Stateless: every list_lock names the
// same lock, and nested holds in one thread each need their own unlock.
// The members stay members (not static) because that is what the standard
// guards and the Lockable requirements name.
class list_lock {
public:
    // Waits as long as another thread or process holds the lock.
    void lock() {  // NOLINT(readability-convert-member-functions-to-static)
        if (call_log_lock() != 0) throw std::system_error(make_error_code(errc::fail), "call_log_lock");
    }
    bool try_lock() noexcept {  // NOLINT(readability-convert-member-functions-to-static)
        return call_log_trylock() == CALL_LOG_OK;
    }
    // Wait at most the given time (rounded up to milliseconds) for other
    // holders; false when it passed first or the lock cannot be taken.
    template <class Rep, class Period>
    // NOLINTNEXTLINE(readability-convert-member-functions-to-static)
    bool try_lock_for(const std::chrono::duration<Rep, Period> &timeout) noexcept {
        return call_log_lock_timed(detail::timeout_ms(timeout)) == CALL_LOG_OK;
    }
    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration> &deadline) noexcept {
        return try_lock_for(deadline - Clock::now());
    }
    void unlock() noexcept { call_log_unlock(); }  // NOLINT(readability-convert-member-functions-to-static)
};

// ---- Waiting for a change -------------------------------------------------

// What wait_for_change found: the change count it read last, and no error
// when it differs from the count seen; errc::busy when the time passed
// first, errc::interrupted when a signal handler ran, errc::fail without a
// list, errc::invalid in a thread that holds the lock.
struct change_wait {
    std::uint32_t count = 0;
    std::error_code error;
    explicit operator bool() const noexcept { return !error; }
};

// Waits until the change count differs from seen, at most timeout (rounded
// up to milliseconds; a negative one waits without limit, see calllog.h).
//
//   auto seen = call_log_get_change_count();
//   while (auto change = calllog::wait_for_change(seen, std::chrono::seconds(5))) {
//       seen = change.count;   // ... show the list again
//   }
template <class Rep, class Period>
change_wait wait_for_change(std::uint32_t seen, const std::chrono::duration<Rep, Period> &timeout) noexcept {
    change_wait result;
    const int ms = timeout < timeout.zero() ? -1 : detail::timeout_ms(timeout);
    result.error = detail::result(call_log_wait_for_change(seen, ms, &result.count));
    return result;
}

// ---- Changes (each takes the lock for its own run) ------------------------

// Stores a call with a new id, written back into call.id. A call the list
// drops (it is inactive, or the call is older than a full list's oldest) is
// success, and call.id then stays as given.
inline std::error_code insert(call_log_entry &call) { return detail::result(call_log_create_new_entry(&call)); }

// Stores a call under its own id; errc::invalid for id 0.
inline std::error_code insert_keeping_id(const call_log_entry &call) {
    if (call.id == 0) return make_error_code(errc::invalid);
    call_log_entry copy = call;  // the C call takes a writable record
    return detail::result(call_log_create_new_entry_and_id(&copy, 1));
}

inline std::error_code rewrite(const call_log_entry &call) { return detail::result(call_log_write_entry(&call)); }
inline std::error_code remove(std::uint32_t id) { return detail::result(call_log_remove_entry(id)); }
inline std::error_code clear() { return detail::result(call_log_clear()); }
inline std::error_code clear_type(std::uint32_t calltype) { return detail::result(call_log_clear_by_type(calltype)); }
inline std::error_code save() { return detail::result(call_log_save()); }
inline std::error_code load() { return detail::result(call_log_load()); }
inline std::error_code set_active(bool active) { return detail::result(call_log_set_active(active ? 1 : 0)); }

// ---- Reading --------------------------------------------------------------

// A copy of the call with this id; nullopt when none has it or there is no list.
inline std::optional<call_log_entry> find(std::uint32_t id) {
    call_log_entry call;
    if (call_log_get_entry_by_id(id, &call) != CALL_LOG_OK) return std::nullopt;
    return call;
}

namespace detail {

// The walk in progress in this thread. The C callback carries no context, so
// the trampoline finds the caller's function here; a walk started from inside
// the function saves and restores it.
struct walk {
    bool (*call)(void *function, const call_log_entry &entry);  // false: no more calls
    void *function;
    bool stopped;
    std::exception_ptr error;
};

inline thread_local walk *current_walk = nullptr;

// Never lets an exception into the C frames: the first one is kept for
// for_each to rethrow, and the function is not called again. The walk's
// closing call with null is not passed on.
inline int walk_trampoline(const call_log_entry *entry) noexcept {
    walk *const w = current_walk;
    if (entry == nullptr || w == nullptr || w->stopped) return 0;
    try {
        if (!w->call(w->function, *entry)) w->stopped = true;
    } catch (...) {
        w->error = std::current_exception();
        w->stopped = true;
    }
    return 0;  // ignored by the walk
}

}  // namespace detail

// Calls f(const call_log_entry&) for each call that mask selects (the mask of
// call_log_iterate_entries), newest first, under one hold of the lock. When
// f's result type is exactly bool, false ends the calls of f. An exception
// from f ends them too and comes out of for_each once the walk has returned
// and released the lock. The reference f gets leads into the shared list and
// is valid only during that call. No heap.
template <class F>
void for_each(int mask, F &&f) {
    using function_type = std::remove_reference_t<F>;
    if constexpr (std::is_function_v<function_type>) {
        function_type *const pointer = &f;  // a plain function, passed by its pointer
        for_each(mask, pointer);
        return;
    } else {
        static_assert(std::is_invocable_v<function_type &, const call_log_entry &>,
                      "for_each needs a function callable with const call_log_entry &");
        detail::walk here{
            [](void *function, const call_log_entry &entry) -> bool {
                auto &target = *static_cast<function_type *>(function);
                if constexpr (std::is_same_v<std::invoke_result_t<function_type &, const call_log_entry &>, bool>) {
                    return std::invoke(target, entry);
                } else {
                    std::invoke(target, entry);
                    return true;
                }
            },
            const_cast<std::remove_const_t<function_type> *>(std::addressof(f)), false, nullptr};
        detail::walk *const outer = detail::current_walk;
        detail::current_walk = &here;
        call_log_iterate_entries(detail::walk_trampoline, mask);
        detail::current_walk = outer;
        if (here.error) std::rethrow_exception(here.error);
    }
}

// Copies of the selected calls, newest first, taken under one hold of the
// lock: the calls are counted, room for them is made once, then they are
// copied. Empty when there is no list or its lock cannot be taken.
inline std::vector<call_log_entry> calls(int mask) {
    std::vector<call_log_entry> selected;
    if (call_log_lock() != 0) return selected;
    struct release {
        ~release() { call_log_unlock(); }
    } held;
    std::size_t count = 0;
    for_each(mask, [&count](const call_log_entry &) { ++count; });
    selected.reserve(count);
    for_each(mask, [&selected](const call_log_entry &call) {
        if (selected.size() == selected.capacity()) return false;
        selected.push_back(call);
        return true;
    });
    return selected;
}

struct today_counts {
    std::int32_t other, recordings, port5, type3;
};

// Today's selected calls by port, as call_log_get_calls_today counts them:
// recordings are calls on ports 40 to 49 with a file, type3 counts calls of
// calltype 3 on top.
inline today_counts calls_today(int mask) {
    today_counts counts{0, 0, 0, 0};
    call_log_get_calls_today(mask, &counts.other, &counts.recordings, &counts.port5, &counts.type3);
    return counts;
}

// ---- Beyond the base interface (library 1.1) ------------------------------

// A call a load dropped, with its reason in words.
struct dropped_call {
    std::uint32_t position;  // in the file or the set, from 1
    std::uint32_t id;
    std::int64_t date;
    int reason;  // CALL_LOG_DROP_*
    std::string why;
};

// What a load (or its check, or a placement) did.
struct load_outcome {
    std::uint32_t given = 0;  // calls of the file or the set
    std::uint32_t kept = 0;   // calls of the new list
    bool is_document = false;
    bool is_list = false;
    std::string problem;  // why a file held no document
    std::vector<dropped_call> dropped;
};

namespace detail {

// A report whose callback gathers items into a vector: the callback never
// lets an exception into the C frames; the first one is rethrown after the
// call has returned.
template <class Item>
struct gatherer {
    std::vector<Item> *items;
    std::exception_ptr error;
    template <class Make>
    void add(Make &&make) noexcept {
        if (error) return;
        try {
            items->push_back(make());
        } catch (...) {
            error = std::current_exception();
        }
    }
};

template <class Call>
std::error_code loading(load_outcome &outcome, Call &&call) {
    gatherer<dropped_call> gather{&outcome.dropped, nullptr};
    call_log_load_report report{};
    report.context = &gather;
    report.on_dropped = [](void *context, const call_log_dropped_call *c) {
        static_cast<gatherer<dropped_call> *>(context)->add([c] {
            return dropped_call{c->position, c->id, c->date, c->reason, c->why};
        });
    };
    const int code = call(&report);
    if (gather.error) std::rethrow_exception(gather.error);
    outcome.given = report.calls_given;
    outcome.kept = report.calls_kept;
    outcome.is_document = report.is_document != 0;
    outcome.is_list = report.is_list != 0;
    outcome.problem = report.problem;
    return result(code);
}

}  // namespace detail

// The list file at path (nullptr: the flash file) in place of the list, as
// call_log_load_file does. Throws only std::bad_alloc.
inline std::error_code load_file(const char *path, load_outcome &outcome) {
    return detail::loading(outcome, [path](call_log_load_report *r) { return call_log_load_file(path, r); });
}

// What load_file would do, changing nothing.
inline std::error_code check_file(const char *path, load_outcome &outcome) {
    return detail::loading(outcome, [path](call_log_load_report *r) { return call_log_check_file(path, r); });
}

// The calls in place of the list, as a load of a file holding them;
// values nullptr keeps the list's own values.
inline std::error_code place_calls(const std::vector<call_log_entry> &calls, const call_log_list_values *values,
                                   load_outcome &outcome) {
    return detail::loading(outcome, [&](call_log_load_report *r) {
        return call_log_place_calls(calls.data(), static_cast<std::uint32_t>(calls.size()), values, r);
    });
}

// A copy of the list written to path (refusing a symbolic link or anything
// but a regular file), or to an open descriptor.
inline std::error_code save_file(const char *path, call_log_save_report *report = nullptr) {
    return detail::result(call_log_save_file(path, report));
}
inline std::error_code save_fd(int fd, call_log_save_report *report = nullptr) {
    return detail::result(call_log_save_fd(fd, report));
}

// Every header value under one hold of the lock; nullopt without a list.
inline std::optional<call_log_state> state() {
    call_log_state s;
    if (call_log_get_state(&s) != CALL_LOG_OK) return std::nullopt;
    return s;
}

// One broken rule or warning of the check.
struct problem {
    bool warning;
    std::uint32_t slot, other_slot, id;
    std::string rule, text;
};

// The check of every ring rule; problems gets each broken rule and warning,
// state (may be null) the header of the copy checked.
inline std::error_code check(std::vector<problem> &problems, call_log_state *checked = nullptr) {
    detail::gatherer<problem> gather{&problems, nullptr};
    call_log_check_report report{};
    report.context = &gather;
    report.on_problem = [](void *context, const call_log_problem *p) {
        static_cast<detail::gatherer<problem> *>(context)->add(
            [p] { return problem{p->is_warning != 0, p->slot, p->other_slot, p->id, p->rule, p->text}; });
    };
    const int code = call_log_check(&report);
    if (gather.error) std::rethrow_exception(gather.error);
    if (checked != nullptr) *checked = report.state;
    return detail::result(code);
}

// The rebuild of a list that breaks a ring rule.
inline std::error_code rebuild(call_log_rebuild_report *report = nullptr) {
    return detail::result(call_log_rebuild(report));
}

// A text field of a record up to its NUL, or all N bytes when it has none.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) noexcept {
    const void *nul = std::memchr(field, '\0', N);
    return {field, nul == nullptr ? N : static_cast<std::size_t>(static_cast<const char *>(nul) - field)};
}

}  // namespace calllog

#undef CALLLOG_HPP_ONE_COPY

#endif /* CALLLOG_HPP */
