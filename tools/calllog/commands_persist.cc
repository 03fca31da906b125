// save, load, active, export and import: the list and its file. export
// copies the list under the library's lock; import checks the whole file
// before it holds the lock to replace the list, as a load does. A list file
// at any other path is written and read by the library's own writer and
// reader (list_file_read.h): save FILE writes a copy taken under the lock,
// load FILE hands the document the library's reader made to
// call_log_parse_xml under the lock, as call_log_load does with its own.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "call_csv.h"
#include "cli_support.h"
#include "commands.h"
#include "common/interrupted.h"
#include "dates.h"
#include "header_reset.h"
#include "import_document.h"
#include "library.h"
#include "list/ring.h"
#include "list_file_read.h"
#include "lock_wait.h"
#include "persist/document_reader.h"
#include "persist/document_text.h"
#include "persist/document_writer.h"
#include "persist/list_save.h"
#include "persist/saved_calls.h"
#include "segment/segment.h"
#include "segment_view.h"
#include "snapshot.h"
#include "utf8.h"

namespace calllog::cli {
namespace {

// The whole content of a file, or nullopt with errno set. "-" is standard input.
std::optional<std::string> read_whole(const std::string &path) {
    std::ifstream file;
    std::istream *in = &std::cin;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) return std::nullopt;
        in = &file;
    }
    std::stringstream buffer;
    buffer << in->rdbuf();
    if (in->bad()) return std::nullopt;
    return buffer.str();
}

// What is at path when it is not a regular file ("a directory"), else "".
std::string not_a_file(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0 || S_ISREG(st.st_mode)) return {};
    return S_ISDIR(st.st_mode) ? "a directory" : "not a regular file";
}

// The calls the list file at path holds, as the library's reader finds
// them; -1 when it cannot be read.
long calls_in_file(const char *path) {
    const ListFileRead read = read_list_file_at(path);
    if (!read.holds_list()) return -1;
    mxml_node_t *root = persist::find_calllog(read.doc.get());
    long count = 0;
    for (mxml_node_t *call = persist::first_call(root); call != nullptr; call = persist::next_call(call, root)) {
        ++count;
    }
    return count;
}

// The reason of a failed file operation: what is at the path when it is no
// file, else the error the library left in errno, else fallback.
std::string file_reason(int error, const std::string &fallback) {
    const std::string what = not_a_file(kFlashFile);
    if (!what.empty()) return fmt::format("it is {}", what);
    return error != 0 ? std::strerror(error) : fallback;
}

// Writes all of size bytes to fd; false with errno set when it cannot.
bool write_whole(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = calllog::retry_interrupted([&] { return write(fd, data, size); });
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void report_saved(const std::string &file, long written, std::size_t memory_only, bool json) {
    struct stat st {};
    const long long bytes = stat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    if (json) {
        print_json(Json{{"file", file}, {"bytes", bytes}, {"saved", written}, {"memory_only", memory_only}});
        return;
    }
    std::cout << fmt::format("saved {} call(s) to {} ({} bytes){}\n", written, file, bytes,
                             memory_only == 0 ? ""
                                              : fmt::format("; {} call(s) of call types the file does not keep stay "
                                                            "in the shared list only",
                                                            memory_only));
}

void run_save(bool json) {
    const Library &l = lib();
    int error = 0;  // the failing call's error, when the library answers FILE
    const int rc = wait_for_locks("save", [&](int timeout_ms) {
        errno = 0;
        const int result = l.save_timed(timeout_ms);
        error = errno;
        return result;
    });
    if (rc == CALL_LOG_ERR_FILE) {
        fail_with_result("save",
                         fmt::format("the flash file {} cannot be written: {}", kFlashFile,
                                     file_reason(error, "it cannot be opened for writing")),
                         rc);
    }
    if (rc == CALL_LOG_ERR_XML) fail_with_result("save", "the list cannot be turned into XML text", rc);
    if (rc != CALL_LOG_OK) fail_with_refusal("save", "the list was not saved", rc);
    // The number the file holds, read back; the others are of call types the
    // file does not keep.
    const long written = calls_in_file(kFlashFile);
    const std::size_t in_list = all_calls_newest_first().size();
    const std::size_t memory_only =
        written < 0 || static_cast<std::size_t>(written) > in_list ? 0 : in_list - static_cast<std::size_t>(written);
    report_saved(kFlashFile, written, memory_only, json);
}

// save FILE: a copy of the list taken under the library's lock, written by
// the library's own writer to FILE atomically (a temporary file of a unique
// name beside it, synced, renamed over it), or to standard output for "-".
// The list's save times stay as they are: this is a copy, not the list's save.
struct SavedCopy {
    long written = 0;             // calls the file holds
    std::size_t memory_only = 0;  // calls of types the file does not keep
};

SavedCopy save_copy_to(const std::string &path, const char *command) {
    lib();
    const SegmentView view;
    const std::unique_ptr<call_log_shm> copy = view.snapshot();
    // The library's save refuses a header it never writes, and so does this.
    if (!ring::header_in_bounds(copy->header)) fail_with_refusal(command, "the list was not saved", CALL_LOG_ERR_FAIL);
    long written = 0;
    persist::for_each_saved_call(*copy, [&](const call_log_entry &) { return ++written, true; });
    // Compared as sizes: with a 32-bit long the uint32_t would not widen to long.
    const auto saved = static_cast<std::size_t>(written);
    const std::size_t memory_only = copy->header.entry_count > saved ? copy->header.entry_count - saved : 0;
    if (path == "-") {
        persist::DocumentText text;
        if (!persist::render_list_document(*copy, text)) {
            fail_with_result(command, "the list cannot be turned into XML text", CALL_LOG_ERR_XML);
        }
        std::cout.flush();
        for (std::size_t k = 0; k < text.piece_count(); ++k) {
            if (!write_whole(STDOUT_FILENO, text.pieces()[k].data, text.pieces()[k].size)) {
                throw Failure(fmt::format("cannot write standard output: {}", std::strerror(errno)));
            }
        }
        return {written, memory_only};
    }
    // The temporary file's name is made here and unique, so that no other
    // user of the directory can have put a file of their own in its place.
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string temporary =
        fmt::format("{}/.{}.XXXXXX", directory, slash == std::string::npos ? path : path.substr(slash + 1));
    const int made = mkstemp(temporary.data());
    if (made < 0) {
        fail_with_result(command, fmt::format("{} cannot be written: {}", path, std::strerror(errno)),
                         CALL_LOG_ERR_FILE);
    }
    close(made);
    const persist::FilePaths paths{directory.c_str(), path.c_str(), temporary.c_str()};
    const int rc = persist::save_snapshot(*copy, paths, kSystemCalls);
    const int error = errno;
    if (rc == CALL_LOG_ERR_XML) {
        unlink(temporary.c_str());  // the writer never got to open it
        fail_with_result(command, "the list cannot be turned into XML text", rc);
    }
    if (rc != CALL_LOG_OK) {
        fail_with_result(
            command,
            fmt::format("{} cannot be written: {}", path, error == EISDIR ? "it is a directory" : std::strerror(error)),
            rc);
    }
    return {written, memory_only};
}

void run_save_to(const std::string &path, bool json) {
    if (path.empty() || is_flash_file(path)) return run_save(json);
    if (path == "-" && json) throw UsageError("--json reports on standard output, where - writes the file");
    const SavedCopy saved = save_copy_to(path, "save");
    if (path != "-") return report_saved(path, saved.written, saved.memory_only, json);
    if (saved.memory_only != 0) {
        note(fmt::format("{} call(s) of call types the list file does not keep are not in it", saved.memory_only));
    }
}

// What a load did: the calls it stored, and every call of the file it
// dropped and why (exit 1 if any, as import).
void report_loaded(const std::string &source, std::size_t count, const persist::LoadReport &report, bool json) {
    const bool active = lib().get_active() != 0;
    if (json) {
        print_json(Json{{"file", source},
                        {"loaded", count},
                        {"active", active},
                        {"read", report.calls_read},
                        {"dropped", dropped_json(report)}});
    } else {
        std::cout << fmt::format("loaded {} call(s) from {}{}\n", count, source,
                                 report.dropped.empty() ? ""
                                                        : fmt::format("; {} of its {} call(s) dropped",
                                                                      report.dropped.size(), report.calls_read));
    }
    if (!active) note("the file marks the list inactive: it stores no calls until 'calllog active on'");
    if (!report.dropped.empty()) {
        std::string message =
            fmt::format("{} of {} call(s) of {} were dropped:", report.dropped.size(), report.calls_read, source);
        for (const persist::DroppedCall &d : report.dropped) message += "\ndropped " + dropped_text(d);
        throw Failure(message);
    }
}

// The report of a load of read over the list as it is now: the library's
// own build from the list's header, in the tool's memory. Requires Locked,
// so that the header is the one the library's load builds from.
persist::LoadReport load_report(const SegmentView &view, const ListFileRead &read) {
    if (read.result != CALL_LOG_OK || !read.holds_list() || !ring::header_in_bounds(view.header())) return {};
    return build_from_file(read, view.header()).report;
}

// load: the library's own load of the flash file, and the report of the same
// file built by the library's core.
void run_load(bool json) {
    const Library &l = lib();
    const ListFileRead read = read_list_file_at(kFlashFile);
    if (read.result == CALL_LOG_OK && !read.holds_list()) {
        throw Failure(fmt::format("{} {}; the list is unchanged", kFlashFile, read.failure()));
    }
    const SegmentView view;
    Locked lock;
    const persist::LoadReport report = load_report(view, read);
    errno = 0;
    const int rc = l.load();
    const int error = errno;
    if (rc == CALL_LOG_ERR_FILE) {
        fail_with_result("load",
                         fmt::format("the flash file {} {}; the list is unchanged", kFlashFile,
                                     read.result == CALL_LOG_ERR_FILE
                                         ? read.failure()
                                         : "cannot be read: " + file_reason(error, "it cannot be opened")),
                         rc);
    }
    if (rc == CALL_LOG_ERR_FAIL && read.result == CALL_LOG_ERR_FAIL) {
        fail_with_result("load", fmt::format("{} {}; the list is unchanged", kFlashFile, read.failure()), rc);
    }
    if (rc == CALL_LOG_ERR_FAIL) {
        fail_with_refusal("load", fmt::format("the list cannot take {}; it is unchanged", kFlashFile), rc);
    }
    if (rc != CALL_LOG_OK) fail_with_result("load", "the list was not loaded", rc);
    report_loaded(kFlashFile, all_calls_newest_first().size(), report, json);
}

// load FILE (and import of a list file): the document the library's reader
// made of the file, put in place by the library's own reader of a document,
// call_log_parse_xml, and counted as one change more, as call_log_load does,
// all under one hold of the lock.
void load_list_file(const ListFileRead &read, const std::string &source, bool json, const char *command) {
    const Library &l = lib();
    if (read.result != CALL_LOG_OK) {
        fail_with_result(command, fmt::format("{} {}; the list is unchanged", source, read.failure()), read.result);
    }
    if (!read.holds_list()) throw Failure(fmt::format("{} {}; the list is unchanged", source, read.failure()));
    const SegmentView view;
    Locked lock;
    if (!ring::header_in_bounds(view.header())) {
        fail_with_refusal(command, "the list was not replaced", CALL_LOG_ERR_FAIL);
    }
    const persist::LoadReport report = load_report(view, read);
    const uint32_t before = l.get_change_count();
    l.parse_xml(read.doc.get());
    if (l.get_change_count() == before) fail_with_refusal(command, "the list was not replaced", CALL_LOG_ERR_FAIL);
    l.increment_change_counter();
    report_loaded(source, all_calls_newest_first().size(), report, json);
}

void run_load_from(const std::string &path, bool json) {
    if (path.empty() || is_flash_file(path)) return run_load(json);
    load_list_file(read_list_file_at(path), source_name(path), json, "load");
}

void run_active(const std::string &value, bool json) {
    const Library &l = lib();
    if (value.empty()) {
        const bool on = l.get_active() != 0;
        if (json) {
            print_json(Json{{"active", on}});
        } else {
            std::cout << (on ? "on\n" : "off\n");
        }
        return;
    }
    int flag = -1;
    if (value == "on" || value == "1" || value == "yes") flag = 1;
    if (value == "off" || value == "0" || value == "no") flag = 0;
    if (flag < 0) throw UsageError(fmt::format("'{}' is neither on nor off", value));
    int error = 0;
    const int rc = wait_for_locks("active", [&](int timeout_ms) {
        errno = 0;
        const int result = l.set_active_timed(flag, timeout_ms);
        error = errno;
        return result;
    });
    if (rc == CALL_LOG_ERR_FILE) {
        fail_with_result(
            "active",
            fmt::format("the list is now {}, but the save that records it in {} failed: {}",
                        flag ? "active" : "inactive", kFlashFile, file_reason(error, "it cannot be written")),
            rc);
    }
    if (rc != CALL_LOG_OK) {
        fail_with_refusal("active",
                          fmt::format("the list is now {}, but the save that records it in {} failed",
                                      flag ? "active" : "inactive", kFlashFile),
                          rc);
    }
    if (json) {
        print_json(Json{{"active", flag == 1}, {"saved", kFlashFile}});
        return;
    }
    std::cout << fmt::format("the list is {} (saved to {})\n",
                             flag ? "active: new calls are recorded" : "inactive: new calls are dropped", kFlashFile);
}

struct ExportArgs {
    std::string format = "json";
    std::string output;
};

void run_export(const ExportArgs &a) {
    if (a.format != "json" && a.format != "csv" && a.format != "xml") {
        throw UsageError(fmt::format("--format: '{}' is none of json, csv and xml", a.format));
    }
    if (a.format == "xml") {
        // The list file itself, as save FILE writes it.
        const std::string path = a.output.empty() ? "-" : a.output;
        const SavedCopy saved = save_copy_to(path, "export");
        if (saved.memory_only != 0) {
            note(fmt::format("{} call(s) of call types the list file does not keep are not in it", saved.memory_only));
        }
        if (path != "-") std::cerr << fmt::format("calllog: exported {} call(s) to {}\n", saved.written, path);
        return;
    }
    std::vector<call_log_entry> calls;
    ListValues values;
    {
        Locked lock;
        calls = all_calls_newest_first();
        values = list_values();
    }
    std::reverse(calls.begin(), calls.end());  // oldest first, as the list file holds them

    std::ostringstream text;
    std::vector<TextChange> notes;
    if (a.format == "csv") {
        write_csv(text, calls, &notes);
    } else {
        Json out;
        out["calllog_export"] = 1;
        out["nextid"] = values.nextid;
        out["active"] = values.active;
        out["lastsave"] = values.lastsave;
        out["firstsave"] = values.firstsave;
        out["calls"] = Json::array();
        for (const auto &c : calls) out["calls"].push_back(call_to_json(c, &notes));
        text << out.dump(2) << '\n';
    }
    if (!notes.empty()) note(summarize(notes));
    if (a.output.empty() || a.output == "-") {
        std::cout << text.str();
        return;
    }
    std::ofstream file(a.output, std::ios::binary | std::ios::trunc);
    file << text.str();
    file.close();
    if (!file) throw Failure(fmt::format("cannot write {}: {}", a.output, std::strerror(errno)));
    std::cerr << fmt::format("calllog: exported {} call(s) to {}\n", calls.size(), a.output);
}

// ---- import

struct ImportFile {
    DocumentValues values;
    std::vector<call_log_entry> calls;
    bool csv = false;  // calls only: the list's own header values were kept
};

int64_t header_integer(const Json &doc, const char *name, int64_t min, int64_t max) {
    const Json &v = doc.at(name);
    if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t{INT64_MAX}) ||
        v.get<int64_t>() < min || v.get<int64_t>() > max) {
        throw Failure(fmt::format("\"{}\" must be a whole number from {} to {}", name, min, max));
    }
    return v.get<int64_t>();
}

// The calls of a JSON export, and its list-wide values into values.
std::vector<Json> calls_from_export(const std::string &path, const std::string &text, DocumentValues &values) {
    Json doc;
    try {
        doc = Json::parse(text);
    } catch (const nlohmann::json::parse_error &e) {
        // The parser's own words start with its name and an error number.
        std::string why = e.what();
        const std::size_t at = why.find("parse error");
        if (at != std::string::npos) why = why.substr(at);
        throw Failure(fmt::format("{} is neither a JSON nor a CSV export: {}", path, why));
    }
    if (!doc.is_object() || !doc.contains("calls") || !doc["calls"].is_array()) {
        throw Failure(fmt::format("{} is not a calllog export: it needs an object with a \"calls\" array", path));
    }
    for (const auto &item : doc.items()) {
        static const char *const known[] = {"calllog_export", "nextid", "active", "lastsave", "firstsave", "calls"};
        if (std::none_of(std::begin(known), std::end(known), [&](const char *k) { return item.key() == k; })) {
            throw Failure(fmt::format("{}: unknown field \"{}\"", path, item.key()));
        }
    }
    if (doc.contains("calllog_export") && doc["calllog_export"] != 1) {
        throw Failure(fmt::format("{}: \"calllog_export\" is {}; this calllog reads version 1", path,
                                  doc["calllog_export"].dump()));
    }
    // The limits are those under which the list file's reader takes a value.
    if (doc.contains("nextid")) values.nextid = static_cast<int32_t>(header_integer(doc, "nextid", 0, INT32_MAX - 1));
    if (doc.contains("active")) {
        if (!doc["active"].is_boolean()) throw Failure("\"active\" must be true or false");
        values.active = doc["active"].get<bool>();
    }
    if (doc.contains("lastsave")) values.lastsave = header_integer(doc, "lastsave", 0, INT64_MAX - 1);
    if (doc.contains("firstsave")) values.firstsave = header_integer(doc, "firstsave", 0, INT64_MAX - 1);
    return doc["calls"].get<std::vector<Json>>();
}

// The whole text of an import file ("-": standard input).
std::string read_import_text(const std::string &path) {
    if (path != "-") {
        const std::string what = not_a_file(path.c_str());
        if (!what.empty()) throw Failure(fmt::format("{} is {}", path, what));
    }
    const std::optional<std::string> text = read_whole(path);
    if (!text) throw Failure(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
    return *text;
}

// A list file starts with markup; an export with '{' (JSON) or its header line (CSV).
bool looks_like_list_file(const std::string &text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string::npos && text[first] == '<';
}

ImportFile read_import_file(const std::string &path, const std::string &text) {
    ImportFile file;
    std::vector<Json> calls;
    if (looks_like_csv(text)) {
        // CSV carries calls only: the list keeps its own header values.
        file.csv = true;
        try {
            calls = calls_from_csv(text);
        } catch (const Failure &e) {
            throw Failure(fmt::format("{}: {}", path, e.what()));
        }
        const ListValues current = list_values();
        file.values.nextid = static_cast<int32_t>(current.nextid);
        file.values.active = current.active;
        file.values.lastsave = current.lastsave;
        file.values.firstsave = current.firstsave;
    } else {
        calls = calls_from_export(path, text, file.values);
    }

    std::vector<std::string> problems;
    std::map<uint32_t, std::size_t> seen;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string where = file.csv ? fmt::format("record {}", i + 1) : fmt::format("calls[{}]", i);
        try {
            const call_log_entry e = call_from_json(calls[i], where);
            const auto [it, fresh] = seen.emplace(e.id, i);
            // A list file may hold two calls of one id, and a load keeps both:
            // so does the import of that list's export.
            if (!fresh) note(fmt::format("{} has the id {} of an earlier call; the list keeps both", where, e.id));
            file.calls.push_back(e);
        } catch (const UsageError &e) {
            problems.push_back(e.what());
        }
    }
    if (!problems.empty()) {
        std::string text_out =
            fmt::format("{}: {} call(s) cannot be imported as given; nothing was changed", path, problems.size());
        for (std::size_t i = 0; i < problems.size() && i < 20; ++i) text_out += "\n" + problems[i];
        if (problems.size() > 20) text_out += fmt::format("\n... and {} more", problems.size() - 20);
        throw Failure(text_out);
    }
    return file;
}

bool same_call(const call_log_entry &a, const call_log_entry &b) {
    return a.id == b.id && a.port == b.port && a.chargeunits == b.chargeunits && a.duration == b.duration &&
           a.msn_type == b.msn_type && a.calltype == b.calltype && a.date == b.date &&
           field_text(a.number) == field_text(b.number) && field_text(a.msn) == field_text(b.msn) &&
           field_text(a.name) == field_text(b.name) && field_text(a.name_type) == field_text(b.name_type) &&
           field_text(a.port_name) == field_text(b.port_name) && field_text(a.msn_name) == field_text(b.msn_name) &&
           field_text(a.path) == field_text(b.path) && field_text(a.city) == field_text(b.city);
}

void run_import(const std::string &path, bool json) {
    const Library &l = lib();
    const std::string text = read_import_text(path);
    if (looks_like_list_file(text)) {
        // A list file is read by the library's reader, as load FILE reads it.
        return load_list_file(path == "-" ? read_list_text(text) : read_list_file_at(path), source_name(path), json,
                              "import");
    }
    const ImportFile file = read_import_file(path, text);
    const MxmlTree doc = build_list_document(file.values, file.calls);

    std::multimap<uint32_t, call_log_entry> stored;
    {
        Locked lock;
        const uint32_t before = l.get_change_count();
        l.parse_xml(doc.get());
        if (l.get_change_count() == before) {
            // The parse changed nothing: the list cannot take a document.
            fail_with_refusal("import", "the list was not replaced", CALL_LOG_ERR_FAIL);
        }
        l.increment_change_counter();  // a load counts the change once more, after the parse
        for (const auto &c : all_calls_newest_first()) stored.emplace(c.id, c);
    }

    const bool inactive = file.values.active.has_value() && !*file.values.active;
    std::size_t kept = 0;
    std::vector<std::string> dropped;
    Json dropped_json = Json::array();
    for (const auto &c : file.calls) {
        // Each stored call answers for one call of the file.
        auto [from, to] = stored.equal_range(c.id);
        auto match = std::find_if(from, to, [&](const auto &item) { return same_call(item.second, c); });
        if (match != to) {
            stored.erase(match);
            ++kept;
            continue;
        }
        std::string why;
        if (from != to) {
            why = "it was stored changed";
        } else if (inactive) {
            why = "the list is inactive, and an inactive list stores no call";
        } else if (c.date == 0) {
            why = "it has no date (0)";
        } else if (file.calls.size() > kSlots) {
            why = "the list holds 400 calls, and it is older than those kept";
        } else {
            why = "the list did not store it";
        }
        dropped.push_back(fmt::format("call {} ({}): {}", c.id, c.date == 0 ? "no date" : format_local(c.date), why));
        dropped_json.push_back(Json{{"id", c.id}, {"date", c.date}, {"why", why}});
    }
    const std::string source = path == "-" ? "standard input" : path;
    if (json) {
        print_json(Json{{"file", source},
                        {"format", file.csv ? "csv" : "json"},
                        {"header_kept", file.csv},
                        {"stored", kept},
                        {"dropped", dropped_json}});
    } else {
        std::cout << fmt::format("imported {}{}: {} call(s) stored, {} dropped\n", source,
                                 file.csv ? " (CSV carries calls only: the list's nextid, active flag and save times "
                                            "were kept)"
                                          : "",
                                 kept, dropped.size());
    }
    if (!dropped.empty()) {
        std::string message = fmt::format("{} of {} call(s) were dropped:", dropped.size(), file.calls.size());
        for (const auto &d : dropped) message += "\ndropped " + d;
        throw Failure(message);
    }
}

}  // namespace

void add_persist_commands(CLI::App &app) {
    auto save_json = std::make_shared<bool>(false);
    auto save_path = std::make_shared<std::string>();
    CLI::App *save = app.add_subcommand(
        "save", fmt::format("Save the list to the flash file {}, or a copy of it to FILE; says how many calls the "
                            "file holds",
                            kFlashFile));
    save->add_option("FILE", *save_path,
                     "Write the list file to this path instead (replaced atomically, as the save does; the list's "
                     "save times stay), or - for standard output");
    save->add_flag("--json", *save_json, "Print the result as JSON");
    save->callback([save_json, save_path] { run_save_to(*save_path, *save_json); });

    auto load_json = std::make_shared<bool>(false);
    auto load_path = std::make_shared<std::string>();
    CLI::App *load = app.add_subcommand(
        "load", fmt::format("Replace the list with the flash file {}, or with the list file FILE; says what was "
                            "loaded and which calls were dropped and why (exit 1 if any)",
                            kFlashFile));
    load->add_option("FILE", *load_path, "Load this list file instead, or - for standard input");
    load->add_flag("--json", *load_json, "Print the result (loaded count, dropped calls and why) as JSON");
    load->callback([load_json, load_path] { run_load_from(*load_path, *load_json); });

    auto active_value = std::make_shared<std::string>();
    auto active_json = std::make_shared<bool>(false);
    CLI::App *active = app.add_subcommand("active", "Show or switch whether new calls are recorded (switching saves)");
    active->add_option("STATE", *active_value, "on or off; without it, print the current state");
    active->add_flag("--json", *active_json, "Print the state as JSON");
    active->callback([active_value, active_json] { run_active(*active_value, *active_json); });

    auto export_args = std::make_shared<ExportArgs>();
    CLI::App *exp = app.add_subcommand(
        "export", "Write every call with every field, oldest first, as JSON or CSV, or the list file (XML)");
    exp->add_option("--format", export_args->format,
                    "json (default; the list-wide values too), csv (calls only) or xml (the list file, as save FILE "
                    "writes it)")
        ->type_name("FORMAT");
    exp->add_option("-o,--output", export_args->output, "Write to this file instead of standard output")
        ->type_name("FILE");
    exp->callback([export_args] { run_export(*export_args); });

    auto import_path = std::make_shared<std::string>();
    CLI::App *imp = app.add_subcommand(
        "import",
        "Replace the list with an export, as a load does: JSON with ids, nextid, active and save times, CSV "
        "(calls only; the list's own values stay), or a list file (as load FILE); reports dropped calls");
    auto import_json = std::make_shared<bool>(false);
    imp->add_option("FILE", *import_path, "An export of calllog (JSON, CSV or a list file), or - for standard input")
        ->required();
    imp->add_flag("--json", *import_json, "Print the report (stored count, dropped calls and why) as JSON");
    imp->callback([import_path, import_json] { run_import(*import_path, *import_json); });
}

}  // namespace calllog::cli
