// The named character references the list file may use (&amp;, &eacute;
// and the rest of the HTML set), as the XML library the save's document
// is made for knows them. Pure; no lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace calllog::persist {

// The code point of the reference named by the size bytes at name (without
// '&' and ';'), or -1 when the name is not one of them. Needs no lock.
int32_t named_entity(const char *name, std::size_t size);

}  // namespace calllog::persist
