// The stand-in's answers to the four requests (see answer.h). The reply
// carries the awaited code and the result in param1; its other bytes are
// zero. No lock.
#include "answer.h"

#include <cstdio>
#include <cstring>

#include "tam/tam_protocol.h"

namespace calllog::tamd {

namespace {

// Turns one received message into a table operation, a reply and a log note. The length is checked
// before any byte is read, then the code selects the operation, its reply code and the note's
// wording. The four known requests share the ending that builds the reply from found; a wrong
// length or an unknown code returns early with only a note.
std::string pair_text(const tam_msg &m) { return std::to_string(m.param1) + " " + std::to_string(m.param2); }

std::string flag_text(std::int32_t flag) {
    char text[24];
    // The cast prints the flag's bits without a sign: -1 becomes 0xffffffff, ten characters, well
    // within the 24.
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(flag));
    return text;
}

}  // namespace

Outcome answer(Table &table, const void *data, std::size_t length) {
    Outcome outcome;
    if (length != tam::kMessageSize) {
        outcome.note = "ignored a message of " + std::to_string(length) + " bytes";
        return outcome;
    }
    tam_msg request;
    // Copied rather than cast, because data is plain bytes with no promise of alignment for
    // tam_msg.
    std::memcpy(&request, data, sizeof request);
    const std::uint32_t flag = static_cast<std::uint32_t>(request.flag);

    bool found = false;
    std::uint32_t reply_code = 0;
    switch (request.code) {
        case tam::kDeleteCall:
            found = table.remove_by_pair(request.param1, request.param2);
            reply_code = tam::kDeleteCallReply;
            outcome.note = "delete pair " + pair_text(request);
            break;
        case tam::kDeleteCallByUid:
            found = table.remove_by_uid(request.uid);
            reply_code = tam::kDeleteCallByUidReply;
            outcome.note = "delete uid " + std::to_string(request.uid);
            break;
        case tam::kSetFlag:
            found = table.flag_by_pair(request.param1, request.param2, flag);
            reply_code = tam::kSetFlagReply;
            outcome.note = "set flag " + flag_text(request.flag) + " on pair " + pair_text(request);
            break;
        case tam::kSetFlagByUid:
            found = table.flag_by_uid(request.uid, flag);
            reply_code = tam::kSetFlagByUidReply;
            outcome.note = "set flag " + flag_text(request.flag) + " on uid " + std::to_string(request.uid);
            break;
        default:
            outcome.note = "ignored code " + std::to_string(request.code);
            return outcome;
    }

    tam_msg reply;
    std::memset(&reply, 0, sizeof reply);
    reply.code = reply_code;
    // A request that matches nothing is still answered, with 2 in param1, and changed stays false.
    reply.param1 = found ? kDone : kNoSuchMessage;
    outcome.reply = reply;
    outcome.changed = found;
    outcome.note += found ? ": done" : ": no such message";
    return outcome;
}

}  // namespace calllog::tamd
