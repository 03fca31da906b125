// A list file as the library reads it, for save FILE, load FILE, import of a
// list file and check --file: the file is read by the library's own reader
// (persist/list_file.h: a regular file only, ending with markup), and the
// list it describes is built by the library's own build (persist/list_load.h)
// in a segment of the tool's memory, which names every call the build drops
// and why. The tool never reads the list file format another way.
//
// Lock rule: reading and building take no lock and touch no shared segment;
// a build meant to match a load over the shared list starts from its header
// copied under the library's lock (see build_from_file).
#pragma once

#include <calllog.h>

#include <string>

#include "call_json.h"
#include "list/segment.h"
#include "persist/list_load.h"
#include "persist/xml_tree.h"

namespace calllog::cli {

// "standard input" for "-", else the path.
std::string source_name(const std::string &path);

// The same file as the flash file /var/flash/fx_cg (its path, or a name of
// the same file), which the library's own save and load serve.
bool is_flash_file(const std::string &path);

struct ListFileRead {
    int result = CALL_LOG_OK;  // read_list_file's: CALL_LOG_ERR_FILE, CALL_LOG_ERR_FAIL
    int error = 0;             // errno of CALL_LOG_ERR_FILE
    std::string problem;       // why the file holds no document (CALL_LOG_ERR_FAIL)
    persist::XmlTree doc;      // the document (CALL_LOG_OK, read as a tree)
    bool list = false;         // the file holds a list (a "calllog" element)
    bool holds_list() const { return list; }
    // Why the file cannot be loaded, to follow its name ("cannot be read:
    // it is a directory", "is not a readable XML document: ..."); "" when it can.
    std::string failure() const;
};

// Reads the list file at path; "-" reads standard input (copied first to a
// file in memory, since the reader takes only regular files).
ListFileRead read_list_file_at(const std::string &path);
// Reads text as the content of a list file.
ListFileRead read_list_text(const std::string &text);

// The list a load of read.doc over a list with header current builds, and
// every call it drops. Throws Failure when memory runs out. Needs no lock.
struct BuiltFromFile {
    persist::BuiltList built;
    persist::LoadReport report;
};
BuiltFromFile build_from_file(const ListFileRead &read, const call_log_header &current);

// A list file read as call_log_load reads the flash file, by the library's
// list file reader (persist/list_reader.h), and the list it builds over a
// list with header current: read has no document. "-" reads standard input.
// Needs no lock.
struct ReaderBuild {
    ListFileRead read;
    BuiltFromFile built;
};
ReaderBuild build_with_reader(const std::string &path, const call_log_header &current);

// One line for a dropped call: "call 7 (the file's call 2, 2024-05-17 10:00:00): no date".
std::string dropped_text(const persist::DroppedCall &dropped);
Json dropped_json(const persist::LoadReport &report);

}  // namespace calllog::cli
