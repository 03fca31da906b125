// A list file as the tool hands it to the library: save FILE, load FILE,
// import of a list file and check --file name a path, which the library
// reads by its own rules (a regular file only, ending with markup) and
// builds into a list, naming every call the build drops and why. Standard
// input ("-") is copied to a file in memory first and passed by its name.
// The tool never reads the list file format itself.
//
// Lock rule: none here; the library's calls take its lock as they need.
#pragma once

#include <calllog.h>

#include <string>
#include <vector>

#include "call_json.h"
#include "cli_support.h"

namespace calllog::cli {

// "standard input" for "-", else the path.
std::string source_name(const std::string &path);

// The same file as the flash file /var/flash/fx_cg (its path, or a name of
// the same file), which the library's own save and load serve.
bool is_flash_file(const std::string &path);

// The path the library reads for path: the path itself, or for "-" the name
// of a file in memory that holds standard input (or text, when given).
// Throws Failure when standard input cannot be held.
class ListFilePath {
public:
    explicit ListFilePath(const std::string &path);
    // "-" whose text was read already.
    ListFilePath(const std::string &path, const std::string &text);
    ~ListFilePath();
    ListFilePath(const ListFilePath &) = delete;
    ListFilePath &operator=(const ListFilePath &) = delete;
    const char *get() const { return name_.c_str(); }

private:
    void hold(const std::string &text);
    int memory_ = -1;  // the file in memory, when standard input is read
    std::string name_;
};

// A call a load dropped, as the library named it.
struct Dropped {
    uint32_t position = 0;  // in the file or the set, from 1
    uint32_t id = 0;
    int64_t date = 0;
    int reason = 0;  // CALL_LOG_DROP_*
    std::string why;
};

// A load's or a check's report with the calls it dropped, collected.
struct LoadOutcome {
    call_log_load_report report{};
    std::vector<Dropped> dropped;
    int result = CALL_LOG_OK;
    int error = 0;  // errno of CALL_LOG_ERR_FILE
    LoadOutcome();
    // Why the file cannot be loaded, to follow its name ("cannot be read:
    // it is a directory", "is not a readable XML document: ...", "holds no
    // call list ..."); "" when the file itself is not the reason.
    std::string failure() const;
};

// The library's check of the list file at path (nothing is changed).
LoadOutcome check_list_file(const std::string &path);
// The library's load of the list file at path (nullptr: the flash file).
LoadOutcome load_list_file(const char *path);

// One line for a dropped call: "call 7 (the file's call 2, 2024-05-17 10:00:00): no date".
std::string dropped_text(const Dropped &dropped);
Json dropped_json(const std::vector<Dropped> &dropped);

}  // namespace calllog::cli
