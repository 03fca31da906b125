// save, load, active, export and import: the list and its file. export
// copies the list under the library's lock; import checks the whole file
// before it holds the lock to replace the list, as a load does.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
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
#include "dates.h"
#include "header_reset.h"
#include "import_document.h"
#include "library.h"
#include "list/segment.h"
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

// The calls the list file at path holds, counted by Mini-XML; -1 when it
// cannot be read.
long calls_in_file(const char *path) {
    const std::optional<std::string> text = read_whole(path);
    if (!text) return -1;
    const MxmlTree doc(mxmlLoadString(nullptr, text->c_str(), MXML_OPAQUE_CALLBACK));
    if (!doc) return -1;
    mxml_node_t *root = mxmlFindElement(doc.get(), doc.get(), "calllog", nullptr, nullptr, MXML_DESCEND);
    long count = 0;
    for (mxml_node_t *call = mxmlFindElement(root, root, "call", nullptr, nullptr, MXML_DESCEND_FIRST);
         root != nullptr && call != nullptr;
         call = mxmlFindElement(call, root, "call", nullptr, nullptr, MXML_NO_DESCEND)) {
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

void run_save(bool json) {
    const Library &l = lib();
    errno = 0;
    const int rc = l.save();
    const int error = errno;  // the failing call's error, when the library answers FILE
    if (rc == CALL_LOG_ERR_FILE) {
        fail_with_result("save",
                         fmt::format("the flash file {} cannot be written: {}", kFlashFile,
                                     file_reason(error, "it cannot be opened for writing")),
                         rc);
    }
    if (rc == CALL_LOG_ERR_XML) fail_with_result("save", "the list cannot be turned into XML text", rc);
    if (rc != CALL_LOG_OK) fail_with_refusal("save", "the list was not saved", rc);
    struct stat file {};
    const long long bytes = stat(kFlashFile, &file) == 0 ? static_cast<long long>(file.st_size) : -1;
    // The number the file holds, read back; the others are of call types the
    // file does not keep.
    const long written = calls_in_file(kFlashFile);
    const std::size_t in_list = all_calls_newest_first().size();
    const std::size_t memory_only =
        written < 0 || static_cast<std::size_t>(written) > in_list ? 0 : in_list - static_cast<std::size_t>(written);
    if (json) {
        print_json(Json{{"file", kFlashFile}, {"bytes", bytes}, {"saved", written}, {"memory_only", memory_only}});
        return;
    }
    std::cout << fmt::format("saved {} call(s) to {} ({} bytes){}\n", written, kFlashFile, bytes,
                             memory_only == 0 ? ""
                                              : fmt::format("; {} call(s) of call types the file does not keep stay "
                                                            "in the shared list only",
                                                            memory_only));
}

void run_load(bool json) {
    const Library &l = lib();
    errno = 0;
    const int rc = l.load();
    const int error = errno;
    if (rc == CALL_LOG_ERR_FILE) {
        fail_with_result("load",
                         fmt::format("the flash file {} cannot be read: {}; the list is unchanged", kFlashFile,
                                     file_reason(error, "it cannot be opened")),
                         rc);
    }
    if (rc == CALL_LOG_ERR_FAIL) {
        const std::string what = not_a_file(kFlashFile);
        if (!what.empty()) {
            fail_with_result("load", fmt::format("{} is {}; the list is unchanged", kFlashFile, what), rc);
        }
        fail_with_refusal("load",
                          fmt::format("{} is not a readable XML document, or the list cannot take it; the list is "
                                      "unchanged",
                                      kFlashFile),
                          rc);
    }
    if (rc != CALL_LOG_OK) fail_with_result("load", "the list was not loaded", rc);
    const std::size_t count = all_calls_newest_first().size();
    const bool active = l.get_active() != 0;
    if (json) {
        print_json(Json{{"file", kFlashFile}, {"loaded", count}, {"active", active}});
    } else {
        std::cout << fmt::format("loaded {} call(s) from {}\n", count, kFlashFile);
    }
    if (!active) note("the file marks the list inactive: it stores no calls until 'calllog active on'");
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
    errno = 0;
    const int rc = l.set_active(flag);
    const int error = errno;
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
    if (a.format != "json" && a.format != "csv") {
        throw UsageError(fmt::format("--format: '{}' is neither json nor csv", a.format));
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

ImportFile read_import_file(const std::string &path) {
    if (path != "-") {
        const std::string what = not_a_file(path.c_str());
        if (!what.empty()) throw Failure(fmt::format("{} is {}", path, what));
    }
    const std::optional<std::string> text = read_whole(path);
    if (!text) throw Failure(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
    ImportFile file;
    std::vector<Json> calls;
    if (looks_like_csv(*text)) {
        // CSV carries calls only: the list keeps its own header values.
        file.csv = true;
        try {
            calls = calls_from_csv(*text);
        } catch (const Failure &e) {
            throw Failure(fmt::format("{}: {}", path, e.what()));
        }
        const ListValues current = list_values();
        file.values.nextid = static_cast<int32_t>(current.nextid);
        file.values.active = current.active;
        file.values.lastsave = current.lastsave;
        file.values.firstsave = current.firstsave;
    } else {
        calls = calls_from_export(path, *text, file.values);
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
    const ImportFile file = read_import_file(path);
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
    CLI::App *save = app.add_subcommand(
        "save", fmt::format("Save the list to the flash file {}; says how many calls the file holds", kFlashFile));
    save->add_flag("--json", *save_json, "Print the result as JSON");
    save->callback([save_json] { run_save(*save_json); });

    auto load_json = std::make_shared<bool>(false);
    CLI::App *load = app.add_subcommand("load", fmt::format("Replace the list with the flash file {}", kFlashFile));
    load->add_flag("--json", *load_json, "Print the result as JSON");
    load->callback([load_json] { run_load(*load_json); });

    auto active_value = std::make_shared<std::string>();
    auto active_json = std::make_shared<bool>(false);
    CLI::App *active = app.add_subcommand("active", "Show or switch whether new calls are recorded (switching saves)");
    active->add_option("STATE", *active_value, "on or off; without it, print the current state");
    active->add_flag("--json", *active_json, "Print the state as JSON");
    active->callback([active_value, active_json] { run_active(*active_value, *active_json); });

    auto export_args = std::make_shared<ExportArgs>();
    CLI::App *exp = app.add_subcommand("export", "Write every call with every field, oldest first, as JSON or CSV");
    exp->add_option("--format", export_args->format, "json (default; the list-wide values too) or csv (calls only)")
        ->type_name("FORMAT");
    exp->add_option("-o,--output", export_args->output, "Write to this file instead of standard output")
        ->type_name("FILE");
    exp->callback([export_args] { run_export(*export_args); });

    auto import_path = std::make_shared<std::string>();
    CLI::App *imp = app.add_subcommand(
        "import",
        "Replace the list with an export, as a load does: JSON with ids, nextid, active and save times, or CSV "
        "(calls only; the list's own values stay); reports dropped calls");
    auto import_json = std::make_shared<bool>(false);
    imp->add_option("FILE", *import_path, "An export of calllog (JSON or CSV), or - for standard input")->required();
    imp->add_flag("--json", *import_json, "Print the report (stored count, dropped calls and why) as JSON");
    imp->callback([import_path, import_json] { run_import(*import_path, *import_json); });
}

}  // namespace calllog::cli
