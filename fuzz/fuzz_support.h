// What the fuzz targets that load the library share: the refusal to run
// outside the sandbox, this process's own view of the shared segment, the
// list file, and the comparison of two lists. A broken property ends the
// process with abort(), which the fuzzer records as a crash with its input.
//
// Lock rule: the targets are single-threaded clients; they read the segment
// while no library call runs, so no other holder can change it.
#pragma once

#include <calllog.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "list/ring_check.h"
#include "segment/segment.h"
#include "segment/existing_segment.h"

namespace calllog::fuzz {

inline constexpr const char *kListFile = "/var/flash/fx_cg";

[[noreturn]] inline void broken(const std::string &what) {
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::abort();
}

// The library attaches the real segment when it is loaded: a target that
// loads it runs only in the sandbox (tests/sandbox/run-sandboxed).
inline void require_sandbox() {
    if (std::getenv("CALLLOG_SANDBOXED") == nullptr) {  // NOLINT(concurrency-mt-unsafe): before any thread
        std::fprintf(stderr, "fuzz: run this target in the sandbox: tests/sandbox/run-sandboxed TARGET ...\n");
        std::_Exit(2);
    }
}

inline const call_log_shm &segment() {
    static const call_log_shm *shm = [] {
        const call_log_shm *attached = calllog::attach_existing_segment(calllog::SegmentAccess::read_only);
        if (attached == nullptr) broken("no shared segment");
        return attached;
    }();
    return *shm;
}

inline void write_list_file(const void *data, std::size_t size) {
    const int fd = open(kListFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) broken("cannot write the list file");
    const auto *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n <= 0) broken("cannot write the list file");
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    close(fd);
}

// Every input starts from the same list: empty, active, next id 1, never
// saved. A load of this document sets all of that (change_count aside).
inline void reset_list() {
    static const char kBaseline[] =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><calllog nextid=\"1\" active=\"1\" lastsave=\"0\" firstsave=\"0\" "
        "/>";
    write_list_file(kBaseline, sizeof kBaseline - 1);
    if (call_log_load() != CALL_LOG_OK || segment().header.entry_count != 0 || segment().header.nextid != 1) {
        broken("the baseline list did not load");
    }
}

// The ring rules that what a client hands in must leave intact: every rule
// but the one against a call stored twice. A client may insert one record
// twice with its id kept, and a list file may hold one call twice; both then
// sit in neighbouring slots byte for byte, as the library was asked. That
// rule is about the library's own moves, which the torture and the
// interrupted-change test check.
inline std::vector<RingFault> faults_but_repeats(const call_log_shm &shm) {
    std::vector<RingFault> faults = check_ring(shm);
    faults.erase(std::remove_if(faults.begin(), faults.end(),
                                [](const RingFault &fault) { return fault.rule == RingRule::stored_twice; }),
                 faults.end());
    return faults;
}

inline void require_sound(const char *after) {
    const auto faults = faults_but_repeats(segment());
    if (!faults.empty()) broken(std::string("ring rules broken after ") + after + ":\n" + describe(faults));
}

// The calls of the list, oldest first, with the header values a load sets;
// the bytes of reserved fields and of text fields after their NUL have no
// meaning and are left out.
inline std::string list_image(const call_log_shm &shm) {
    std::string image;
    const call_log_header &h = shm.header;
    image.append(reinterpret_cast<const char *>(&h.nextid), sizeof h.nextid);
    image.append(reinterpret_cast<const char *>(&h.entry_count), sizeof h.entry_count);
    image += static_cast<char>(h.active & 1);
    const uint32_t count = h.entry_count > kSlots ? kSlots : h.entry_count;
    for (uint32_t k = 0; k < count; ++k) {
        const call_log_entry &e = shm.entries[(h.oldest_index % kSlots + k) % kSlots];
        image += "|" + std::to_string(e.id) + "," + std::to_string(e.port) + "," + std::to_string(e.chargeunits) + "," +
                 std::to_string(e.duration) + "," + std::to_string(e.msn_type) + "," + std::to_string(e.calltype) +
                 "," + std::to_string(e.date);
        for (const char *field : {e.number, e.msn, e.name, e.name_type, e.port_name, e.msn_name, e.path, e.city}) {
            image += ",";
            image += field;  // terminated: the ring check said so
        }
    }
    return image;
}

}  // namespace calllog::fuzz
