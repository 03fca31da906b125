// The list document written straight from a copy of the segment into plain
// text, without building a Mini-XML tree: the same elements, attributes,
// order, text filter and escaping as the tree call_log_build_list makes and
// Mini-XML serialises (see docs/file-format.md for what may differ: only
// where white space falls between attributes). The text lies in a few
// blocks that grow with it, so a save never holds much more than the
// document. Works on the copy it is given; needs no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "persist/file_replace.h"
#include "segment/segment.h"

namespace calllog::persist {

class DocumentText {
public:
    DocumentText() = default;
    DocumentText(const DocumentText &) = delete;
    DocumentText &operator=(const DocumentText &) = delete;

    void append(const char *text, std::size_t size);
    void append(char c) { append(&c, 1); }
    // Appends text with the markup characters escaped as entities.
    void append_escaped(const char *text, std::size_t size);

    // False once memory ran out: the text is then incomplete.
    bool complete() const { return complete_; }
    std::size_t size() const { return size_; }
    // The blocks in order, for writing out.
    const TextPiece *pieces() const { return pieces_.data(); }
    std::size_t piece_count() const { return count_; }

private:
    // Room for far more than the largest document (400 calls whose every
    // text byte needs an entity come to under 2 MB).
    static constexpr std::size_t kMaxBlocks = 64;
    bool grow();

    std::array<std::unique_ptr<char[]>, kMaxBlocks> blocks_{};
    std::array<TextPiece, kMaxBlocks> pieces_{};
    std::array<std::size_t, kMaxBlocks> capacity_{};
    std::size_t count_ = 0;
    std::size_t size_ = 0;
    bool complete_ = true;
};

// Renders the whole document of copy: the declaration of the save template,
// "calllog" with nextid, active, lastsave and firstsave as they are in the
// copy, and one "call" per slot from oldest_index to newest_index whose id is
// not 0 and whose calltype is at most 4. False when memory ran out. Needs no lock.
bool render_list_document(const call_log_shm &copy, DocumentText &out);

}  // namespace calllog::persist
