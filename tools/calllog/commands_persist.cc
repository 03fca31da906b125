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
#include <sstream>

#include "call_csv.h"
#include "cli_support.h"
#include "commands.h"
#include "dates.h"
#include "import_document.h"
#include "library.h"
#include "list/segment.h"
#include "snapshot.h"
#include "utf8.h"

namespace calllog::cli {
namespace {

void run_save() {
    const Library &l = lib();
    const int rc = l.save();
    if (rc == CALL_LOG_ERR_FILE) {
        fail_with_result("save", fmt::format("the flash file {} cannot be opened for writing", kFlashFile), rc);
    }
    if (rc == CALL_LOG_ERR_XML) fail_with_result("save", "the list cannot be turned into XML text", rc);
    if (rc != CALL_LOG_OK) fail_with_result("save", "the list was not saved", rc);
    struct stat file {};
    const long long bytes = stat(kFlashFile, &file) == 0 ? static_cast<long long>(file.st_size) : -1;
    std::cout << fmt::format("saved {} call(s) to {} ({} bytes)\n", all_calls_newest_first().size(), kFlashFile, bytes);
}

void run_load() {
    const Library &l = lib();
    const int rc = l.load();
    if (rc == CALL_LOG_ERR_FILE) {
        const int fd = open(kFlashFile, O_RDONLY | O_CLOEXEC);
        const std::string why = fd < 0 ? std::strerror(errno) : "it cannot be opened";
        if (fd >= 0) close(fd);
        fail_with_result(
            "load", fmt::format("the flash file {} cannot be read: {}; the list is unchanged", kFlashFile, why), rc);
    }
    if (rc == CALL_LOG_ERR_FAIL) {
        fail_with_result("load", fmt::format("{} is not a readable XML document; the list is unchanged", kFlashFile),
                         rc);
    }
    if (rc != CALL_LOG_OK) fail_with_result("load", "the list was not loaded", rc);
    std::cout << fmt::format("loaded {} call(s) from {}\n", all_calls_newest_first().size(), kFlashFile);
    if (l.get_active() == 0) note("the file marks the list inactive: it stores no calls until 'calllog active on'");
}

void run_active(const std::string &value) {
    const Library &l = lib();
    if (value.empty()) {
        std::cout << (l.get_active() != 0 ? "on\n" : "off\n");
        return;
    }
    int flag = -1;
    if (value == "on" || value == "1" || value == "yes") flag = 1;
    if (value == "off" || value == "0" || value == "no") flag = 0;
    if (flag < 0) throw UsageError(fmt::format("active: '{}' is neither on nor off", value));
    const int rc = l.set_active(flag);
    if (rc != CALL_LOG_OK) {
        fail_with_result("active",
                         fmt::format("the list is now {}, but the save that records it in {} failed",
                                     flag ? "active" : "inactive", kFlashFile),
                         rc);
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
    std::vector<std::string> notes;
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
    for (const auto &n : notes) note(n);
    if (a.output.empty() || a.output == "-") {
        std::cout << text.str();
        return;
    }
    std::ofstream file(a.output, std::ios::binary | std::ios::trunc);
    file << text.str();
    file.close();
    if (!file) throw Failure(fmt::format("export: cannot write {}: {}", a.output, std::strerror(errno)));
    std::cerr << fmt::format("calllog: exported {} call(s) to {}\n", calls.size(), a.output);
}

// ---- import

struct ImportFile {
    DocumentValues values;
    std::vector<call_log_entry> calls;
};

int64_t header_integer(const Json &doc, const char *name, int64_t min, int64_t max) {
    const Json &v = doc.at(name);
    if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t{INT64_MAX}) ||
        v.get<int64_t>() < min || v.get<int64_t>() > max) {
        throw UsageError(fmt::format("\"{}\" must be a whole number from {} to {}", name, min, max));
    }
    return v.get<int64_t>();
}

ImportFile read_import_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(fmt::format("import: cannot open {}: {}", path, std::strerror(errno)));
    std::stringstream buffer;
    buffer << in.rdbuf();
    Json doc;
    try {
        doc = Json::parse(buffer.str());
    } catch (const nlohmann::json::parse_error &e) {
        throw UsageError(fmt::format("{} is not JSON: {}", path, e.what()));
    }
    if (!doc.is_object() || !doc.contains("calls") || !doc["calls"].is_array()) {
        throw UsageError(fmt::format("{} is not a calllog export: it needs an object with a \"calls\" array", path));
    }
    for (const auto &item : doc.items()) {
        static const char *const known[] = {"calllog_export", "nextid", "active", "lastsave", "firstsave", "calls"};
        if (std::none_of(std::begin(known), std::end(known), [&](const char *k) { return item.key() == k; })) {
            throw UsageError(fmt::format("{}: unknown field \"{}\"", path, item.key()));
        }
    }
    ImportFile file;
    // The limits are those under which the list file's reader takes a value.
    if (doc.contains("nextid"))
        file.values.nextid = static_cast<int32_t>(header_integer(doc, "nextid", 0, INT32_MAX - 1));
    if (doc.contains("active")) {
        if (!doc["active"].is_boolean()) throw UsageError("\"active\" must be true or false");
        file.values.active = doc["active"].get<bool>();
    }
    if (doc.contains("lastsave")) file.values.lastsave = header_integer(doc, "lastsave", 0, INT64_MAX - 1);
    if (doc.contains("firstsave")) {
        file.values.firstsave = static_cast<int32_t>(header_integer(doc, "firstsave", 0, INT32_MAX));
    }

    std::vector<std::string> problems;
    std::map<uint32_t, std::size_t> seen;
    const Json &calls = doc["calls"];
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string where = fmt::format("calls[{}]", i);
        try {
            const call_log_entry e = call_from_json(calls[i], where);
            const auto [it, fresh] = seen.emplace(e.id, i);
            if (!fresh) throw UsageError(fmt::format("{}: id {} is also the id of calls[{}]", where, e.id, it->second));
            file.calls.push_back(e);
        } catch (const UsageError &e) {
            problems.push_back(e.what());
        }
    }
    if (!problems.empty()) {
        std::string text =
            fmt::format("{}: {} call(s) cannot be imported as given; nothing was changed:", path, problems.size());
        for (std::size_t i = 0; i < problems.size() && i < 20; ++i) text += "\n  " + problems[i];
        if (problems.size() > 20) text += fmt::format("\n  ... and {} more", problems.size() - 20);
        throw UsageError(text);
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

    std::map<uint32_t, call_log_entry> stored;
    {
        Locked lock;
        l.parse_xml(doc.get());
        l.increment_change_counter();  // a load counts the change once more, after the parse
        for (const auto &c : all_calls_newest_first()) stored.emplace(c.id, c);
    }

    const bool inactive = file.values.active.has_value() && !*file.values.active;
    std::size_t kept = 0;
    std::vector<std::string> dropped;
    Json dropped_json = Json::array();
    for (const auto &c : file.calls) {
        const auto it = stored.find(c.id);
        if (it != stored.end() && same_call(it->second, c)) {
            ++kept;
            continue;
        }
        std::string why;
        if (it != stored.end()) {
            why = "it was stored changed";
        } else if (inactive) {
            why = "the file marks the list inactive, and an inactive list stores no call";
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
    if (json) {
        print_json(Json{{"file", path}, {"stored", kept}, {"dropped", dropped_json}});
    } else {
        std::cout << fmt::format("imported {}: {} call(s) stored, {} dropped\n", path, kept, dropped.size());
    }
    for (const auto &d : dropped) std::cerr << "calllog: dropped " << d << '\n';
    if (!dropped.empty()) {
        throw Failure(
            fmt::format("import: {} of {} call(s) were dropped (see above)", dropped.size(), file.calls.size()));
    }
}

}  // namespace

void add_persist_commands(CLI::App &app) {
    app.add_subcommand("save", fmt::format("Save the list to the flash file {}", kFlashFile))->callback(run_save);
    app.add_subcommand("load", fmt::format("Replace the list with the flash file {}", kFlashFile))->callback(run_load);

    auto active_value = std::make_shared<std::string>();
    CLI::App *active = app.add_subcommand("active", "Show or switch whether new calls are recorded (switching saves)");
    active->add_option("STATE", *active_value, "on or off; without it, print the current state");
    active->callback([active_value] { run_active(*active_value); });

    auto export_args = std::make_shared<ExportArgs>();
    CLI::App *exp = app.add_subcommand("export", "Write every call with every field, oldest first, as JSON or CSV");
    exp->add_option("--format", export_args->format, "json (default; import reads it) or csv")->type_name("FORMAT");
    exp->add_option("-o,--output", export_args->output, "Write to this file instead of standard output")
        ->type_name("FILE");
    exp->callback([export_args] { run_export(*export_args); });

    auto import_path = std::make_shared<std::string>();
    CLI::App *imp = app.add_subcommand(
        "import",
        "Replace the list with a JSON export, ids and nextid included, as a load does; reports dropped calls");
    auto import_json = std::make_shared<bool>(false);
    imp->add_option("FILE", *import_path, "JSON file in the export's format")->required();
    imp->add_flag("--json", *import_json, "Print the report (stored count, dropped calls and why) as JSON");
    imp->callback([import_path, import_json] { run_import(*import_path, *import_json); });
}

}  // namespace calllog::cli
