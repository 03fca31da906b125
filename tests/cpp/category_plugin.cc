// A shared object built with hidden visibility, as plugins and libraries of
// client programs often are: the codes it makes must compare equal with
// calllog::errc in the program that loads it.
#include <calllog.hpp>

__attribute__((visibility("default"))) std::error_code plugin_remove(std::uint32_t id) { return calllog::remove(id); }
