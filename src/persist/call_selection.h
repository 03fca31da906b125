// Which calls of a list file a load keeps, and in which order: exactly the
// calls the ring's insert keeps when each call of the file is inserted in
// turn into the cleared list, with its id (a call without one takes the next
// from nextid), by date after every call of the same date, a full list
// giving up its oldest call for a call no older. The insert moves up to 399
// records per call; here the calls kept so far lie in the built segment's
// slots as they come, a heap of their slot numbers ordered by (date, place
// in the file) names the oldest, and the kept calls are sorted into ring
// order once at the end: O(log 400) per call, and no record moved twice.
//
// Lock rule: needs no lock; it works on the built list it is given.
#pragma once

#include <cstdint>

#include "persist/list_load.h"
#include "segment/segment.h"

namespace calllog::persist {

class CallSelection {
public:
    // Selects into built, whose list's header already holds the values the
    // build starts from and the file's (nextid, the active bit); report (may
    // be null) receives every call dropped and why, in the order the insert
    // drops them.
    CallSelection(BuiltList &built, LoadReport *report);

    // The next call of the file, as read (its texts are cut here, as the
    // insert cuts a caller's record).
    void add(const call_log_entry &read);

    // Puts the kept calls in ring order from slot 0, their names converted as
    // the insert converts them, and sets the header's count and indexes.
    void finish();

private:
    struct Key {
        int64_t date;
        uint32_t position;  // in the file, from 1
    };

    bool older(uint16_t a, uint16_t b) const {
        return key_[a].date < key_[b].date || (key_[a].date == key_[b].date && key_[a].position < key_[b].position);
    }
    void sift_up(uint32_t at);
    void sift_down(uint32_t at);
    void drop(uint32_t position, uint32_t id, int64_t date, DropReason reason);

    BuiltList &built_;
    LoadReport *report_;
    uint32_t position_ = 0;
    uint32_t count_ = 0;
    uint16_t heap_[kSlots] = {};  // slot numbers; the oldest call's first
    Key key_[kSlots] = {};        // of each slot
};

// Gives the calls of built that took their id from nextid the ids they get
// when the build starts from nextid instead (as a build again from a header
// with that nextid would), and sets the header's nextid after them. The
// calls, their order and every other value stay. False, with nothing
// changed, when those ids would reach past the largest id (or nextid lies
// there already: they then depend on the calls held at each step) or the
// build kept too few of its floors: only a build again gives them then. Needs no lock, and no heap.
bool hand_out_ids_again(BuiltList &built, uint32_t nextid);

}  // namespace calllog::persist
