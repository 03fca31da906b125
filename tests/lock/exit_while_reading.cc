// A program whose main returns while other threads are inside the library:
// four threads read the list (through the unlocked views, copies, walks and
// today's counts) without pause, and main returns after `argv[1]`
// microseconds. The process must end with main's status, never by a signal
// raised in the library while it exits.
#include <calllog.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// 64 bits on every target: a date does not fit a 32-bit long.
std::atomic<uint64_t> g_sink{0};

int count_call(const call_log_entry *entry) {
    if (entry != nullptr) g_sink.fetch_add(entry->id, std::memory_order_relaxed);
    return 0;
}

void read_forever(unsigned way) {
    for (unsigned round = 0;; ++round) {
        const uint32_t pos = round % CALL_LOG_MAX_ENTRIES;
        switch ((round + way) % 4) {
            case 0:
                if (const call_log_entry *view = call_log_get_entry_by_pos_fast(pos)) {
                    g_sink.fetch_add(static_cast<uint64_t>(view->date + view->number[0]), std::memory_order_relaxed);
                }
                break;
            case 1: {
                call_log_entry copy;
                if (call_log_get_entry_by_id(pos + 1, &copy) == CALL_LOG_OK) g_sink.fetch_add(copy.duration);
                break;
            }
            case 2:
                call_log_iterate_entries(count_call, 0xF);
                break;
            default: {
                int32_t other = 0, path = 0, port5 = 0, type3 = 0;
                call_log_get_calls_today(0xF, &other, &path, &port5, &type3);
                g_sink.fetch_add(static_cast<uint64_t>(other) + static_cast<uint64_t>(path + port5 + type3));
                break;
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    const long linger_us = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
    for (int k = 0; k < 50; ++k) {
        call_log_entry call;
        std::memset(&call, 0, sizeof call);
        call.date = 1'700'000'000 + k;
        call.calltype = 1 + k % 4;
        std::strcpy(call.number, "022112345");
        if (call_log_create_new_entry(&call) != CALL_LOG_OK) return 3;
    }
    for (unsigned way = 0; way < 4; ++way) std::thread(read_forever, way).detach();
    std::this_thread::sleep_for(std::chrono::microseconds(linger_us));
    return 0;
}
