// save, load, active, export and import: the list and its file, through the
// library's calls alone. export copies the list under the library's lock;
// import checks the whole file, then has the library place its calls as a
// load places a file's. A list file at any other path is written and read
// by the library (list_file_read.h): save FILE writes a copy the library
// takes under its lock, load FILE is the library's load of that path.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "bounded_input.h"
#include "call_csv.h"
#include "cli_support.h"
#include "commands.h"
#include "dates.h"
#include "file_error.h"
#include "foreign_objects.h"
#include "library.h"
#include "list_file_read.h"
#include "lock_wait.h"
#include "output_file.h"
#include "refusal.h"
#include "snapshot.h"
#include "utf8.h"

namespace calllog::cli {
namespace {

// What is at path when it is not a regular file ("a directory"), else "".
std::string not_a_file(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0 || S_ISREG(st.st_mode)) return {};
    return S_ISDIR(st.st_mode) ? "a directory" : "not a regular file";
}

// The calls the list file at path holds, as the library's reader finds
// them; -1 when it cannot be read.
long calls_in_file(const char *path) {
    const LoadOutcome checked = check_list_file(path);
    return checked.result == CALL_LOG_OK ? static_cast<long>(checked.report.calls_given) : -1;
}

// Why the flash file could not be written: what is at its path when it is
// no file, else the error the library left in errno, else fallback.
std::string flash_file_reason(int error, const std::string &fallback) {
    const std::string what = not_a_file(kFlashFile);
    if (!what.empty()) return fmt::format("it is {}", what);
    return error != 0 ? std::strerror(error) : fallback;
}

void report_saved(const std::string &file, long written, std::size_t memory_only, bool json) {
    struct stat st {};
    const long long bytes = stat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    if (json) {
        print_json(Json{{"file", file}, {"bytes", bytes}, {"saved", written}, {"memory_only", memory_only}});
        return;
    }
    print_line(fmt::format("saved {} call(s) to {} ({} bytes){}", written, file, bytes,
                           memory_only == 0 ? ""
                                            : fmt::format("; {} call(s) of call types the file does not keep stay "
                                                          "in the shared list only",
                                                          memory_only)));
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
        fail_with_result("save", cannot_write(kFlashFile, flash_file_reason(error, "it cannot be opened for writing")),
                         rc);
    }
    if (rc == CALL_LOG_ERR_XML) fail_with_result("save", "the list cannot be turned into XML text", rc);
    if (rc == CALL_LOG_ERR_FAIL) fail_if_foreign_object("save", "the list was not saved", rc, error);
    if (rc != CALL_LOG_OK) fail_with_refusal("save", "the list was not saved", rc);
    // The number the file holds, read back; the others are of call types the
    // file does not keep.
    const long written = calls_in_file(kFlashFile);
    const std::size_t in_list = all_calls_newest_first().size();
    const std::size_t memory_only =
        written < 0 || static_cast<std::size_t>(written) > in_list ? 0 : in_list - static_cast<std::size_t>(written);
    report_saved(kFlashFile, written, memory_only, json);
}

// save FILE: a copy of the list the library takes under its lock and writes
// to FILE atomically (a temporary file of a unique name beside it, synced,
// renamed over it), refusing a FILE that is a symbolic link or no regular
// file; or to standard output for "-". The list's save times stay as they
// are: this is a copy, not the list's save.
struct SavedCopy {
    long written = 0;             // calls the file holds
    std::size_t memory_only = 0;  // calls of types the file does not keep
};

SavedCopy save_copy_to(const std::string &path, const char *command) {
    const Library &l = lib();
    call_log_save_report report{};
    int rc = CALL_LOG_OK;
    wait_until_list_lock_free();
    errno = 0;
    if (path == "-") {
        std::cout.flush();
        rc = l.save_fd(STDOUT_FILENO, &report);
        if (rc == CALL_LOG_ERR_FILE) throw Failure(cannot_write("standard output", std::strerror(errno)));
    } else {
        // The library refuses a link and what is no regular file; a file of
        // another user is left alone too, as every file the tool writes.
        refuse_other_users_file(path);
        rc = l.save_file(path.c_str(), &report);
        if (rc == CALL_LOG_ERR_FILE) {
            fail_with_result(command, cannot_write(path, file_error_reason(errno)), rc);
        }
    }
    if (rc == CALL_LOG_ERR_XML) fail_with_result(command, "the list cannot be turned into XML text", rc);
    if (rc != CALL_LOG_OK) fail_with_refusal(command, "the list was not saved", rc);
    return {static_cast<long>(report.calls_saved), report.calls_left_out};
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
void report_loaded(const std::string &source, const LoadOutcome &loaded, bool json) {
    const bool active = lib().get_active() != 0;
    const call_log_load_report &report = loaded.report;
    if (json) {
        print_json(Json{{"file", source},
                        {"loaded", report.calls_kept},
                        {"active", active},
                        {"read", report.calls_given},
                        {"dropped", dropped_json(loaded.dropped)}});
    } else {
        print_line(fmt::format("loaded {} call(s) from {}{}", report.calls_kept, source,
                               loaded.dropped.empty() ? ""
                                                      : fmt::format("; {} of its {} call(s) dropped",
                                                                    loaded.dropped.size(), report.calls_given)));
    }
    if (!active) note("the file marks the list inactive: it stores no calls until 'calllog active on'");
    if (!loaded.dropped.empty()) {
        std::string message =
            fmt::format("{} of {} call(s) of {} were dropped:", loaded.dropped.size(), report.calls_given, source);
        for (const Dropped &d : loaded.dropped) message += "\ndropped " + dropped_text(d);
        throw Failure(message);
    }
}

// load: the library's load of the flash file, with its report of the calls
// it kept and dropped; it holds the lock as call_log_load does.
void run_load(bool json) {
    const LoadOutcome loaded = load_list_file(nullptr);
    const int rc = loaded.result;
    if (rc == CALL_LOG_ERR_FILE || (rc == CALL_LOG_ERR_FAIL && loaded.report.is_document == 0)) {
        fail_with_result("load", loaded.failure(kFlashFile) + "; the list is unchanged", rc);
    }
    if (rc == CALL_LOG_ERR_FAIL && loaded.report.is_list == 0) {
        throw Failure(loaded.failure(kFlashFile) + "; the list is unchanged");
    }
    if (rc == CALL_LOG_ERR_FAIL) {
        fail_with_refusal("load", fmt::format("the list cannot take {}; it is unchanged", kFlashFile), rc);
    }
    if (rc != CALL_LOG_OK) fail_with_result("load", "the list was not loaded", rc);
    report_loaded(kFlashFile, loaded, json);
}

// load FILE (and import of a list file): the library's load of that path,
// counted as call_log_load counts a load.
void load_from(const ListFilePath &file, const std::string &source, bool json, const char *command) {
    const LoadOutcome loaded = load_list_file(file.get());
    const int rc = loaded.result;
    if (rc == CALL_LOG_ERR_FILE || (rc == CALL_LOG_ERR_FAIL && loaded.report.is_document == 0)) {
        fail_with_result(command, loaded.failure(source) + "; the list is unchanged", rc);
    }
    if (rc == CALL_LOG_ERR_FAIL && loaded.report.is_list == 0) {
        throw Failure(loaded.failure(source) + "; the list is unchanged");
    }
    if (rc != CALL_LOG_OK) fail_with_refusal(command, "the list was not replaced", rc);
    report_loaded(source, loaded, json);
}

void run_load_from(const std::string &path, bool json) {
    if (path.empty() || is_flash_file(path)) return run_load(json);
    load_from(ListFilePath(path), source_name(path), json, "load");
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
            fmt::format("the list is now {}, but the save that records it failed: {}", flag ? "active" : "inactive",
                        cannot_write(kFlashFile, flash_file_reason(error, "it cannot be opened for writing"))),
            rc);
    }
    if (rc != CALL_LOG_OK) {
        const std::string why = fmt::format("the list is now {}, but the save that records it in {} failed",
                                            flag ? "active" : "inactive", kFlashFile);
        if (rc == CALL_LOG_ERR_FAIL) fail_if_foreign_object("active", why, rc, error);
        fail_with_refusal("active", why, rc);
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
        if (path != "-") print_line(fmt::format("exported {} call(s) to {}", saved.written, path));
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
        text << json_text(out, 2) << '\n';
    }
    if (!notes.empty()) note(summarize(notes));
    if (a.output.empty() || a.output == "-") {
        std::cout << text.str();
        return;
    }
    write_file_replacing(a.output, text.str());
    print_line(fmt::format("exported {} call(s) to {}", calls.size(), a.output));
}

// ---- import

struct ImportFile {
    call_log_list_values values{};  // what the export gives (JSON only)
    std::vector<call_log_entry> calls;
    bool csv = false;  // calls only: the list keeps its own header values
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
std::vector<Json> calls_from_export(const std::string &path, const std::string &text, call_log_list_values &values) {
    Json doc;
    try {
        doc = Json::parse(text);
    } catch (const nlohmann::json::parse_error &e) {
        // The parser's own words start with its name and an error number.
        std::string why = e.what();
        const std::size_t at = why.find("parse error");
        if (at != std::string::npos) why = why.substr(at);
        throw Failure(fmt::format("{} is no JSON export: {}", path, why));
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
    if (doc.contains("nextid")) {
        values.nextid = static_cast<uint32_t>(header_integer(doc, "nextid", 0, INT32_MAX - 1));
        values.given |= CALL_LOG_VALUE_NEXTID;
    }
    if (doc.contains("active")) {
        if (!doc["active"].is_boolean()) throw Failure("\"active\" must be true or false");
        values.active = doc["active"].get<bool>() ? 1 : 0;
        values.given |= CALL_LOG_VALUE_ACTIVE;
    }
    if (doc.contains("lastsave")) {
        values.lastsave = header_integer(doc, "lastsave", 0, INT64_MAX - 1);
        values.given |= CALL_LOG_VALUE_LASTSAVE;
    }
    if (doc.contains("firstsave")) {
        values.firstsave = header_integer(doc, "firstsave", 0, INT64_MAX - 1);
        values.given |= CALL_LOG_VALUE_FIRSTSAVE;
    }
    return doc["calls"].get<std::vector<Json>>();
}

// The whole text of an import file ("-": standard input).
std::string read_import_text(const std::string &path) {
    if (path != "-") {
        const std::string what = not_a_file(path.c_str());
        if (!what.empty()) throw Failure(cannot_read(path, "it is " + what));
    }
    return read_bounded(path);
}

enum class ImportFormat { list_file, json, csv };

// A list file starts with markup, a JSON export with '{' (or any JSON text
// with '{' or '['), and anything else is taken for CSV: a header line that
// is mistyped is then named as such.
ImportFormat import_format(const std::string &path, const std::string &text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) throw Failure(fmt::format("{} is empty: neither a JSON nor a CSV export", path));
    if (text[first] == '<') return ImportFormat::list_file;
    return text[first] == '{' || text[first] == '[' ? ImportFormat::json : ImportFormat::csv;
}

ImportFile read_import_file(const std::string &path, const std::string &text, ImportFormat format) {
    ImportFile file;
    std::vector<Json> calls;
    if (format == ImportFormat::csv) {
        // CSV carries calls only: the list keeps its own header values.
        file.csv = true;
        try {
            calls = calls_from_csv(text);
        } catch (const Failure &e) {
            throw Failure(fmt::format("{}: {}", path, e.what()));
        }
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

// Why an import dropped a call, in the words of an import.
std::string import_drop_reason(const Dropped &d) {
    switch (d.reason) {
        case CALL_LOG_DROP_NO_DATE:
            return "it has no date (0)";
        case CALL_LOG_DROP_INACTIVE:
            return "the list is inactive, and an inactive list stores no call";
        case CALL_LOG_DROP_OLDER_THAN_FULL:
        case CALL_LOG_DROP_PUSHED_OUT:
            return "the list holds 400 calls, and it is older than those kept";
        default:
            return d.why;
    }
}

void run_import(const std::string &path, bool json) {
    const Library &l = lib();
    const std::string text = read_import_text(path);
    const std::string source = source_name(path);
    const ImportFormat format = import_format(source, text);
    if (format == ImportFormat::list_file) {
        // A list file is read by the library, as load FILE reads it.
        return load_from(ListFilePath(path, text), source, json, "import");
    }
    const ImportFile file = read_import_file(source, text, format);
    LoadOutcome placed;
    wait_until_list_lock_free();
    const int rc = l.place_calls(file.calls.data(), static_cast<uint32_t>(file.calls.size()),
                                 file.csv ? nullptr : &file.values, &placed.report);
    if (rc != CALL_LOG_OK) fail_with_refusal("import", "the list was not replaced", rc);

    std::vector<std::string> dropped;
    Json dropped_json = Json::array();
    for (const Dropped &d : placed.dropped) {
        const std::string why = import_drop_reason(d);
        dropped.push_back(fmt::format("call {} ({}): {}", d.id, d.date == 0 ? "no date" : format_local(d.date), why));
        dropped_json.push_back(Json{{"id", d.id}, {"date", d.date}, {"why", why}});
    }
    const std::size_t kept = placed.report.calls_kept;
    if (json) {
        print_json(Json{{"file", source},
                        {"format", file.csv ? "csv" : "json"},
                        {"header_kept", file.csv},
                        {"stored", kept},
                        {"dropped", dropped_json}});
    } else {
        print_line(fmt::format("imported {}{}: {} call(s) stored, {} dropped", source,
                               file.csv ? " (CSV carries calls only: the list's nextid, active flag and save times "
                                          "were kept)"
                                        : "",
                               kept, dropped.size()));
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
                     "save times stay; a symbolic link or anything but a regular file is refused), or - for "
                     "standard output");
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
    exp->add_option("-o,--output", export_args->output,
                    "Write to this file instead of standard output (replaced atomically, mode 0600, as save FILE "
                    "writes; a symbolic link, anything but a regular file or a file of another user is refused)")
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
