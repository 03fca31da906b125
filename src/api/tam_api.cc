// The exported answering-machine entry points: argument checks and the four
// requests, each built over calllog::tam's exchange. Nothing here touches the
// shared call list or takes its lock.
#include <calllog.h>

#include <cerrno>

#include "common/export.h"
#include "tam/tam_client.h"
#include "tam/tam_protocol.h"

using namespace calllog::tam;

extern "C" {

CALL_LOG_API int call_log_open_tam(void) { return connect_service().release(); }

CALL_LOG_API int call_log_send_tam_msg(int fd, const tam_msg *msg) {
    if (msg == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return send_message(fd, *msg);
}

CALL_LOG_API int call_log_recv_msg_from_tam(int fd, tam_msg *buf) {
    if (buf == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return receive_message(fd, *buf);
}

CALL_LOG_API int tam_delete_tam_call(int32_t param1, int32_t param2) {
    tam_msg msg = make_request(kDeleteCall);
    msg.param1 = param1;
    msg.param2 = param2;
    return exchange(msg, kDeleteCallReply);
}

CALL_LOG_API int tam_delete_tam_call_by_uid(int32_t uid) {
    tam_msg msg = make_request(kDeleteCallByUid);
    msg.uid = uid;
    return exchange(msg, kDeleteCallByUidReply);
}

CALL_LOG_API int tam_set_flag_on_tam_call(int32_t param1, int32_t param2, int32_t flag) {
    tam_msg msg = make_request(kSetFlag);
    msg.param1 = param1;
    msg.param2 = param2;
    msg.flag = flag;
    return exchange(msg, kSetFlagReply);
}

CALL_LOG_API int tam_set_flag_on_tam_call_by_uid(int32_t uid, int32_t flag) {
    tam_msg msg = make_request(kSetFlagByUid);
    msg.uid = uid;
    msg.flag = flag;
    return exchange(msg, kSetFlagByUidReply);
}

}  // extern "C"
