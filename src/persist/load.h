// The load of a list file into a list's store, and the one placement step
// that every load of a document runs: the file's load (call_log_load and the
// load of a given path), and the exported parse of a document the caller
// loaded itself.
//
// Lock rule: the file is read and parsed, and the new list built in a
// segment of its own, without the list lock (the save's rename means a load
// always reads a whole file); the lock is held only to copy the header and
// to put the new list in place.
#pragma once

#include <mxml.h>

#include "list/list_store.h"
#include "persist/list_load.h"

namespace calllog::persist {

// How a placement counts: a document's parse raises change_count once (the
// replacement of the list), a load of a file once more.
enum class Counted { as_parse, as_load };

// Builds the list that doc describes and puts it in place over store's.
// The build starts from a copy of the header taken under the lock and runs
// outside it. A build that handed out ids from a nextid that has moved on
// since (a document without nextid, beside a recorder) is made again from
// the header as it is then, without the lock; the last try builds under it.
// A doc without "calllog" places nothing. With Counted::as_load the hold
// that ends the step raises change_count once more, whatever was placed.
// CALL_LOG_OK; CALL_LOG_ERR_FAIL (nothing changed) without a segment or the
// lock, for a header out of bounds, or when memory runs out. report (may be
// null) receives every call dropped and why. Takes the lock (it nests in a
// caller's hold).
int place_document(const ListStore &store, mxml_node_t *doc, Counted counted, LoadReport *report);

// Reads the list file at path (list_file.h) and places it as a load:
// CALL_LOG_OK, also for a document without "calllog" (then nothing but
// change_count changed); CALL_LOG_ERR_FILE when the file cannot be opened or
// read, with errno set; CALL_LOG_ERR_FAIL without a segment, when the file
// holds no document, or as place_document. The list is untouched unless the
// result is CALL_LOG_OK. Takes the lock.
int load_list(const ListStore &store, const char *path, LoadReport *report);

}  // namespace calllog::persist
