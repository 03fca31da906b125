// The four requests to the answering-machine service, each one exchange
// (tam_client.h) of a request message built from its arguments, and the
// checked send and receive of one message for the callers that run their
// own exchange. Needs no lock; shares nothing with the call list.
#pragma once

#include <calllog.h>

#include <cstdint>

#include "common/syscalls.h"

namespace calllog::tam {

// Each answers the reply's param1, or 1 when the exchange failed.
int delete_call(const Syscalls &sys, int32_t param1, int32_t param2);
int delete_call_by_uid(const Syscalls &sys, int32_t uid);
int set_flag(const Syscalls &sys, int32_t param1, int32_t param2, int32_t flag);
int set_flag_by_uid(const Syscalls &sys, int32_t uid, int32_t flag);

// send_message and receive_message (tam_client.h) for a message the caller
// may not have given: -1 with errno EINVAL for a null one.
int send_given_message(const Syscalls &sys, int fd, const tam_msg *msg);
int receive_into_given(const Syscalls &sys, int fd, tam_msg *buf);

}  // namespace calllog::tam
