// The answering-machine requests; see tam_requests.h. No lock.
#include "tam/tam_requests.h"

#include <cerrno>

#include "tam/tam_client.h"
#include "tam/tam_protocol.h"

namespace calllog::tam {

// Builds one request message per call and hands it to exchange, which connects, sends and waits
// for the reply. make_request zeroes the message, so the fields a request does not set go out as
// 0. Each request code travels with its own reply code, such as 3 with 4; a mismatched pair would
// drop the real reply and wait until the timeout.
int delete_call(const Syscalls &sys, int32_t param1, int32_t param2) {
    tam_msg msg = make_request(kDeleteCall);
    msg.param1 = param1;
    msg.param2 = param2;
    return exchange(sys, msg, kDeleteCallReply);
}

int delete_call_by_uid(const Syscalls &sys, int32_t uid) {
    tam_msg msg = make_request(kDeleteCallByUid);
    msg.uid = uid;
    return exchange(sys, msg, kDeleteCallByUidReply);
}

int set_flag(const Syscalls &sys, int32_t param1, int32_t param2, int32_t flag) {
    tam_msg msg = make_request(kSetFlag);
    msg.param1 = param1;
    msg.param2 = param2;
    msg.flag = flag;
    return exchange(sys, msg, kSetFlagReply);
}

int set_flag_by_uid(const Syscalls &sys, int32_t uid, int32_t flag) {
    tam_msg msg = make_request(kSetFlagByUid);
    msg.uid = uid;
    msg.flag = flag;
    return exchange(sys, msg, kSetFlagByUidReply);
}

int send_given_message(const Syscalls &sys, int fd, const tam_msg *msg) {
    if (msg == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // A negative fd needs no check here: send_message answers it with -1 and EBADF.
    return send_message(sys, fd, *msg);
}

int receive_into_given(const Syscalls &sys, int fd, tam_msg *buf) {
    if (buf == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The null check must come first, since receive_message takes a reference and receives
    // straight into it.
    return receive_message(sys, fd, *buf);
}

}  // namespace calllog::tam
