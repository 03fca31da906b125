// The public header compiles as C++ and declares C linkage.
#include <calllog.h>

#include <type_traits>

static_assert(sizeof(call_log_entry) == 624);
static_assert(sizeof(tam_msg) == 195);
static_assert(std::is_same_v<decltype(&call_log_get_next_id), uint32_t (*)()>);

int main() { return CALL_LOG_ERR_BUSY == 6 ? 0 : 1; }
