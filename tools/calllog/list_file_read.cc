// List files handed to the library's reader; see list_file_read.h. No lock.
#include "list_file_read.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "bounded_input.h"
#include "commands.h"
#include "dates.h"
#include "file_error.h"
#include "library.h"
#include "lock_wait.h"

namespace calllog::cli {
namespace {

// The library calls this for a dropped call while it reads the file; context is the vector that
// LoadOutcome's constructor registered. The reason's words go into Dropped's own string.
void collect(void *context, const call_log_dropped_call *call) {
    static_cast<std::vector<Dropped> *>(context)->push_back(
        {call->position, call->id, call->date, call->reason, call->why});
}

}  // namespace

std::string source_name(const std::string &path) { return path == "-" ? "standard input" : path; }

// The plain comparison comes first, so the flash file's own path counts even when no such file
// exists. Another name, such as a link, counts when device and inode agree; stat follows symbolic
// links.
bool is_flash_file(const std::string &path) {
    if (path == kFlashFile) return true;
    struct stat given {
    }, flash{};
    return path != "-" && stat(path.c_str(), &given) == 0 && stat(kFlashFile, &flash) == 0 &&
           given.st_dev == flash.st_dev && given.st_ino == flash.st_ino;
}

ListFilePath::ListFilePath(const std::string &path) : name_(path) {
    if (path == "-") {
        hold(read_bounded(path));
    } else {
        refuse_oversized_file(path);  // the one bound of every input, here before the library reads
    }
}

ListFilePath::ListFilePath(const std::string &path, const std::string &text) : name_(path) {
    if (path == "-") hold(text);
}

ListFilePath::~ListFilePath() {
    if (memory_ >= 0) close(memory_);
}

// The library reads a path: this process's own name of a file in memory.
void ListFilePath::hold(const std::string &text) {
    // The file has no name on disk and lasts as long as its descriptor, so this object must
    // outlive the library's use of get().
    memory_ = memfd_create("calllog-list-file", MFD_CLOEXEC);
    if (memory_ < 0) throw Failure(fmt::format("cannot hold standard input: {}", std::strerror(errno)));
    // A write may take only part of the text, so the loop goes on from done. An interrupted write
    // is tried again; one that takes 0 bytes sets no errno and is reported as ENOSPC.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(memory_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw Failure(fmt::format("cannot hold standard input: {}", std::strerror(n == 0 ? ENOSPC : errno)));
        done += static_cast<std::size_t>(n);
    }
    // Descriptor 5 becomes "/proc/self/fd/5". Opening that name starts at offset 0, although the
    // writes left memory_ at the end.
    name_ = fmt::format("/proc/self/fd/{}", memory_);
}

LoadOutcome::LoadOutcome() {
    // The report points into this object, so it must stay in place while the library may call
    // collect.
    report.on_dropped = collect;
    report.context = &dropped;
}

// Empty for a file error, which failure words from errno, and for a document that does hold a
// list, where the cause lies elsewhere.
std::string LoadOutcome::damage() const {
    if (result == CALL_LOG_OK || result == CALL_LOG_ERR_FILE) return "";
    if (report.is_document != 0) return report.is_list != 0 ? "" : "holds no call list (no \"calllog\" element)";
    // Mini-XML ends its sentences with a full stop.
    std::string why = report.problem;
    if (!why.empty() && why.back() == '.') why.pop_back();
    return "is not a readable XML document: " + why;
}

std::string LoadOutcome::failure(const std::string &source) const {
    if (result == CALL_LOG_ERR_FILE) return cannot_read(source, file_error_reason(error));
    const std::string why = damage();
    return why.empty() ? "" : source + " " + why;
}

LoadOutcome check_list_file(const std::string &path) {
    const ListFilePath file(path);
    LoadOutcome outcome;
    // Cleared first, so that an error left by earlier work is not taken for this call's.
    errno = 0;
    outcome.result = lib_without_list().check_file(file.get(), &outcome.report);
    outcome.error = errno;
    outcome.report.context = nullptr;  // the outcome moves
    return outcome;
}

LoadOutcome load_list_file(const char *path) {
    LoadOutcome outcome;
    // Comes before errno is cleared, so nothing the wait leaves there passes for the load's error.
    wait_until_list_lock_free();
    errno = 0;
    outcome.result = lib().load_file(path, &outcome.report);
    outcome.error = errno;
    outcome.report.context = nullptr;  // the outcome moves
    return outcome;
}

// With id 0, date 0, position 3 and the reason "no date" the line reads "a call without id (the
// file's call 3): no date".
std::string dropped_text(const Dropped &dropped) {
    const std::string call = dropped.id == 0 ? "a call without id" : fmt::format("call {}", dropped.id);
    const std::string date = dropped.date == 0 ? "" : ", " + format_local(dropped.date);
    return fmt::format("{} (the file's call {}{}): {}", call, dropped.position, date, dropped.why);
}

Json dropped_json(const std::vector<Dropped> &dropped) {
    // Starts as an array, so that no dropped calls give [] and not null.
    Json out = Json::array();
    for (const Dropped &d : dropped) {
        out.push_back(Json{{"position", d.position}, {"id", d.id}, {"date", d.date}, {"why", d.why}});
    }
    return out;
}

}  // namespace calllog::cli
