// Reading a list file with the library's reader and building its list with
// the library's build; see list_file_read.h. No lock.
#include "list_file_read.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>

#include "cli_support.h"
#include "commands.h"
#include "common/fd.h"
#include "common/interrupted.h"
#include "dates.h"
#include "persist/document_writer.h"
#include "persist/list_file.h"
#include "persist/list_load.h"

namespace calllog::cli {

std::string source_name(const std::string &path) { return path == "-" ? "standard input" : path; }

bool is_flash_file(const std::string &path) {
    if (path == kFlashFile) return true;
    struct stat given {
    }, flash{};
    return path != "-" && stat(path.c_str(), &given) == 0 && stat(kFlashFile, &flash) == 0 &&
           given.st_dev == flash.st_dev && given.st_ino == flash.st_ino;
}

std::string ListFileRead::failure() const {
    switch (result) {
        case CALL_LOG_OK:
            return holds_list() ? "" : "holds no call list (no \"calllog\" element)";
        case CALL_LOG_ERR_FILE:
            if (error == EISDIR) return "cannot be read: it is a directory";
            if (error == EINVAL) return "cannot be read: it is not a regular file";
            return std::string("cannot be read: ") + std::strerror(error);
        default: {
            // Mini-XML ends its sentences with a full stop.
            std::string why = problem;
            if (!why.empty() && why.back() == '.') why.pop_back();
            return "is not a readable XML document: " + why;
        }
    }
}

ListFileRead read_list_file_at(const std::string &path) {
    if (path == "-") {
        const std::string text(std::istreambuf_iterator<char>(std::cin), {});
        return read_list_text(text);
    }
    ListFileRead read;
    errno = 0;
    read.result = persist::read_list_file(path.c_str(), read.doc, &read.problem);
    read.error = errno;
    read.list = read.doc && persist::find_calllog(read.doc.get()) != nullptr;
    return read;
}

ReaderBuild build_with_reader(const std::string &path, const call_log_header &current) {
    ReaderBuild out;
    ListFileRead &read = out.read;
    errno = 0;
    if (path == "-") {
        const std::string text(std::istreambuf_iterator<char>(std::cin), {});
        read.result = persist::build_list_bytes(text.data(), text.size(), current, out.built.built, &out.built.report,
                                                read.list, &read.problem);
    } else {
        read.result = persist::build_list_file(path.c_str(), current, out.built.built, &out.built.report, read.list,
                                               &read.problem);
    }
    read.error = errno;
    return out;
}

ListFileRead read_list_text(const std::string &text) {
    ListFileRead read;
    const Fd file(memfd_create("calllog-list-file", MFD_CLOEXEC));
    for (std::size_t done = 0; file && done < text.size();) {
        const ssize_t n =
            calllog::retry_interrupted([&] { return write(file.get(), text.data() + done, text.size() - done); });
        if (n <= 0) {
            read.result = CALL_LOG_ERR_FILE;
            read.error = n == 0 ? ENOSPC : errno;
            return read;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!file) {
        read.result = CALL_LOG_ERR_FILE;
        read.error = errno;
        return read;
    }
    // The reader opens a path: this process's own name of the file in memory.
    const std::string path = fmt::format("/proc/self/fd/{}", file.get());
    errno = 0;
    read.result = persist::read_list_file(path.c_str(), read.doc, &read.problem);
    read.error = errno;
    read.list = read.doc && persist::find_calllog(read.doc.get()) != nullptr;
    return read;
}

BuiltFromFile build_from_file(const ListFileRead &read, const call_log_header &current) {
    BuiltFromFile out;
    if (!persist::build_list(read.doc.get(), current, out.built, &out.report)) {
        throw Failure("no memory to build the file's list");
    }
    return out;
}

std::string dropped_text(const persist::DroppedCall &dropped) {
    const std::string call = dropped.id == 0 ? "a call without id" : fmt::format("call {}", dropped.id);
    const std::string date = dropped.date == 0 ? "" : ", " + format_local(dropped.date);
    return fmt::format("{} (the file's call {}{}): {}", call, dropped.position, date,
                       persist::drop_reason_text(dropped.reason));
}

Json dropped_json(const persist::LoadReport &report) {
    Json out = Json::array();
    for (const persist::DroppedCall &d : report.dropped) {
        out.push_back(Json{
            {"position", d.position}, {"id", d.id}, {"date", d.date}, {"why", persist::drop_reason_text(d.reason)}});
    }
    return out;
}

}  // namespace calllog::cli
