// A program that calls exit() while other threads look up places in the
// phone book: four threads ask without pause, and once each has had an
// answer, main waits `argv[1]` microseconds and calls exit(0). The process
// must end with that status, never by a signal raised in the phone book
// while the exit tears the process down. Loads libphonebook only.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "phonebook.h"

namespace {

constexpr int kThreads = 4;
constexpr const char *kNumbers[] = {"0221 1234567", "030 12345678", "+49 89 1234567", "0171 1234567", "0228 12345"};

std::atomic<int> g_answered{0};
std::atomic<unsigned> g_sink{0};

[[noreturn]] void look_up_forever(unsigned first) {
    bool counted = false;
    for (unsigned round = first;; ++round) {
        const char *place = pb_resolve_area_code(kNumbers[round % std::size(kNumbers)], 0);
        if (place != nullptr) g_sink.fetch_add(static_cast<unsigned char>(place[0]), std::memory_order_relaxed);
        if (!counted) {
            counted = true;
            g_answered.fetch_add(1, std::memory_order_release);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    const long linger_us = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    for (int k = 0; k < kThreads; ++k) std::thread(look_up_forever, static_cast<unsigned>(k)).detach();
    while (g_answered.load(std::memory_order_acquire) < kThreads) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(linger_us));
    std::exit(0);  // NOLINT(concurrency-mt-unsafe): ending while the threads run is the point
}
