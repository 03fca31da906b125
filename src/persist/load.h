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

#include <cstdint>

#include "list/list_store.h"
#include "persist/list_load.h"

namespace calllog::persist {

// How a placement counts: a document's parse raises change_count once (the
// replacement of the list), a load of a file once more.
enum class Counted { as_parse, as_load };

// Builds the list that doc describes and puts it in place over store's.
// The build starts from a copy of the header taken under the lock and runs
// outside it. A build that handed out ids from a nextid that has moved on
// since (a document without nextid, beside a recorder) gets them again from
// the nextid as it is then, under the lock: a walk over the ids it handed
// out, not a build (a build again, under the lock, when those ids would reach
// past the largest id). A doc without "calllog" places nothing. With Counted::as_load the hold
// that ends the step raises change_count once more, whatever was placed.
// CALL_LOG_OK; CALL_LOG_ERR_FAIL (nothing changed) without a segment or the
// lock, for a header out of bounds, or when memory runs out. report (may be
// null) receives every call dropped and why. Takes the lock (it nests in a
// caller's hold).
int place_document(const ListStore &store, mxml_node_t *doc, Counted counted, LoadReport *report);

// Reads the list file at path through store's seam with the list file
// reader (build_list_file, list_load.h) and places it as a load:
// CALL_LOG_OK, also for a document without "calllog" (then nothing but
// change_count changed); CALL_LOG_ERR_FILE when the file cannot be opened or
// read, with errno set; CALL_LOG_ERR_FAIL without a segment, when the file
// holds no document, or as place_document. The list is untouched unless the
// result is CALL_LOG_OK. Takes the lock.
// With require_list a document without "calllog" is refused with
// CALL_LOG_ERR_FAIL and changes nothing. report (may be null) also learns
// whether the file held a document and a list, and why it held none.
int load_list(const ListStore &store, const char *path, LoadReport *report, bool require_list = false);

// Replaces store's list with the count records, as a load of a file that
// held them in this order (build_list_of), counted as a load. CALL_LOG_OK;
// CALL_LOG_ERR_INVALID for values out of their range; CALL_LOG_ERR_FAIL as
// place_document. Takes the lock.
int place_records(const ListStore &store, const call_log_entry *records, uint32_t count, const ListValues *values,
                  LoadReport *report);

// What a load of the file at path would keep and drop, built over an empty
// list, with nothing changed: results as build_list_file, and
// CALL_LOG_ERR_FAIL for a document without "calllog" (report.list false) or
// when memory runs out. The calls a load drops do not depend on the list it
// replaces. Needs no lock and no segment.
int check_list_file(const Syscalls &sys, const char *path, LoadReport &report);

}  // namespace calllog::persist
