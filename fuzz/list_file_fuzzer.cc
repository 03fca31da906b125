// The list file as the load reads it: arbitrary bytes, and (from the seed
// corpus and the dictionary) mutations of valid documents. The load and the
// save are the core operations that call_log_load and call_log_save run,
// here on a segment in ordinary memory with the lock of a private segment.
//
// Properties: a load never faults; a load that fails changes no byte of the
// segment; a load that succeeds leaves every ring rule intact, and every
// call of the file is either in the list or reported as dropped; and what it
// loaded is saved and loaded again without loss: after one round through the
// file the list is a fixed point of save-and-load.
//
// Writes its files in /var/flash: runs in the sandbox. Lock rule: none; the
// segment is this process's own.
#include <calllog.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "lock/private_lock.h"
#include "persist/load.h"
#include "persist/save.h"

using calllog::fuzz::broken;
using calllog::fuzz::list_image;

namespace {

constexpr calllog::persist::FilePaths kPaths = {"/var/flash", calllog::fuzz::kListFile, "/var/flash/fx_cg.tmp"};

// Every input starts from the same list: empty, active, next id 1, never saved.
void reset(call_log_shm &shm) {
    std::memset(&shm, 0, sizeof shm);
    shm.header.magic = calllog::kSegmentMagic;
    shm.header.nextid = 1;
    shm.header.active = 1;
}

void require_sound(const call_log_shm &shm, const char *after) {
    const auto faults = calllog::fuzz::faults_but_repeats(shm);
    if (!faults.empty()) broken(std::string("ring rules broken after ") + after + ":\n" + calllog::describe(faults));
}

// The store of the fuzzer's own segment.
struct Store {
    explicit Store(call_log_shm &shm) : store{&shm, lock, calllog::kSystemCalls, order} {}
    calllog::PrivateLock lock;
    calllog::KnownOrder order;
    calllog::ListStore store;
};

int load(call_log_shm &shm, calllog::persist::LoadReport *report) {
    const Store s(shm);
    return calllog::persist::load_list(s.store, kPaths.file, report);
}

void save_and_load(call_log_shm &shm, const char *what) {
    static calllog::persist::SemaphoreSaveLock save_lock{calllog::kSystemCalls};
    const Store s(shm);
    if (calllog::persist::save_list(s.store, save_lock, kPaths) != CALL_LOG_OK) {
        broken(std::string("save failed: ") + what);
    }
    if (load(shm, nullptr) != CALL_LOG_OK) {
        broken(std::string("could not load its own file: ") + what);
    }
    require_sound(shm, what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
    calllog::fuzz::require_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static auto shm = std::make_unique<call_log_shm>();
    static auto before = std::make_unique<call_log_shm>();
    reset(*shm);
    calllog::fuzz::write_list_file(data, size);
    std::memcpy(before.get(), shm.get(), sizeof(call_log_shm));

    calllog::persist::LoadReport report;
    const int rc = load(*shm, &report);
    if (rc != CALL_LOG_OK) {
        if (rc != CALL_LOG_ERR_FAIL) broken("load of an existing file answered " + std::to_string(rc));
        if (std::memcmp(before.get(), shm.get(), sizeof(call_log_shm)) != 0)
            broken("a failed load changed the segment");
        return 0;
    }
    require_sound(*shm, "a load");
    if (report.calls_read != shm->header.entry_count + report.dropped.size()) {
        broken("calls of the file neither loaded nor reported dropped");
    }

    // One round through the file, then the list must come back unchanged.
    save_and_load(*shm, "the first round");
    const std::string first = list_image(*shm);
    save_and_load(*shm, "the second round");
    if (list_image(*shm) != first) broken("a save and load changed the list");
    return 0;
}
