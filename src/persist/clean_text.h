// A text field of a call made fit for the list file (see text/xml_text.h),
// held on the stack: both writers of the document, the tree and the direct
// one, write exactly this text.
#pragma once

#include <cstddef>

#include "text/xml_text.h"

namespace calllog::persist {

// The XML-clean text of a field of N bytes.
template <std::size_t N>
struct CleanText {
    // cppcheck-suppress uninitMemberVar ; text is written by xml_text before it is read
    explicit CleanText(const char (&field)[N]) : length(text::xml_text(field, N, text)) {}
    char text[N];
    std::size_t length;
};

}  // namespace calllog::persist
