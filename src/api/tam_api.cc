// The exported answering-machine entry points, each one request of
// tam_requests.h over the real system calls. Nothing here touches the shared
// call list or takes its lock.
#include <calllog.h>

#include "common/export.h"
#include "common/syscalls.h"
#include "tam/tam_client.h"
#include "tam/tam_requests.h"

using calllog::kSystemCalls;
namespace tam = calllog::tam;

extern "C" {

CALL_LOG_API int call_log_open_tam(void) { return tam::connect_service(kSystemCalls).release(); }

CALL_LOG_API int call_log_send_tam_msg(int fd, const tam_msg *msg) {
    return tam::send_given_message(kSystemCalls, fd, msg);
}

CALL_LOG_API int call_log_recv_msg_from_tam(int fd, tam_msg *buf) {
    return tam::receive_into_given(kSystemCalls, fd, buf);
}

CALL_LOG_API int tam_delete_tam_call(int32_t param1, int32_t param2) {
    return tam::delete_call(kSystemCalls, param1, param2);
}

CALL_LOG_API int tam_delete_tam_call_by_uid(int32_t uid) { return tam::delete_call_by_uid(kSystemCalls, uid); }

CALL_LOG_API int tam_set_flag_on_tam_call(int32_t param1, int32_t param2, int32_t flag) {
    return tam::set_flag(kSystemCalls, param1, param2, flag);
}

CALL_LOG_API int tam_set_flag_on_tam_call_by_uid(int32_t uid, int32_t flag) {
    return tam::set_flag_by_uid(kSystemCalls, uid, flag);
}

}  // extern "C"
