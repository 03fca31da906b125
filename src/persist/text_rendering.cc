// The list document as plain text; see text_rendering.h. The rules of what is
// written are the tree writer's (tree_writer.cc); this file only spells
// them out as text. Integers are written with to_chars, which the C library's
// "%d" matches for every value.
//
// Lock rule: needs no lock; it reads only the copy it is given.
#include "persist/text_rendering.h"

#include <charconv>
#include <cstring>
#include <new>

#include "persist/clean_text.h"
#include "persist/list_document.h"
#include "persist/saved_calls.h"

namespace calllog::persist {
namespace {

// The first block suits a short list; each further one is as large as all
// before it, up to the largest, so the blocks never hold much more than
// twice the text.
constexpr std::size_t kFirstBlock = 4096;
constexpr std::size_t kLargestBlock = 65536;

// The escape of a markup character, or null for any other.
const char *entity(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        default:
            return nullptr;
    }
}

class Writer {
public:
    explicit Writer(DocumentText &out) : out_(out) {}

    void literal(const char *text) { out_.append(text, std::strlen(text)); }

    template <typename Integer>
    void number(Integer value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;  // always fits
        out_.append(digits, static_cast<std::size_t>(end - digits));
    }

    // <name, to be followed by attributes and then end_start().
    void start(const char *name) {
        out_.append('<');
        literal(name);
    }
    void end_start() { out_.append('>'); }
    void close(const char *name) {
        out_.append("</", 2);
        literal(name);
        out_.append('>');
    }

    // A space, then name="value".
    template <typename Integer>
    void number_attribute(const char *name, Integer value) {
        attribute_name(name);
        number(value);
        out_.append('"');
    }
    void text_attribute(const char *name, const char *value, std::size_t size) {
        attribute_name(name);
        out_.append_escaped(value, size);
        out_.append('"');
    }

    template <typename Integer>
    void integer_element(const char *name, Integer value) {
        start(name);
        end_start();
        number(value);
        close(name);
    }

    void text(const char *text, std::size_t size) { out_.append_escaped(text, size); }

private:
    void attribute_name(const char *name) {
        out_.append(' ');
        literal(name);
        out_.append("=\"", 2);
    }

    DocumentText &out_;
};

template <std::size_t N>
void text_element(Writer &out, const char *name, const char (&field)[N]) {
    const CleanText<N> clean(field);
    out.start(name);
    out.end_start();
    out.text(clean.text, clean.length);
    out.close(name);
}

void render_call(Writer &out, const call_log_entry &entry) {
    out.start("call");
    out.number_attribute("id", static_cast<int32_t>(entry.id));
    out.end_start();
    out.integer_element("port", static_cast<int32_t>(entry.port));
    text_element(out, "port_name", entry.port_name);
    text_element(out, "number", entry.number);
    out.integer_element("chargeunits", static_cast<int32_t>(entry.chargeunits));
    out.integer_element("duration", static_cast<int32_t>(entry.duration));

    out.start("MSN");
    if (entry.msn_type <= 3) {
        const char *type = msn_type_names[entry.msn_type];
        out.text_attribute("type", type, std::strlen(type));
    }
    const CleanText msn_name(entry.msn_name);
    if (msn_name.length != 0) out.text_attribute("name", msn_name.text, msn_name.length);
    out.end_start();
    const CleanText msn(entry.msn);
    out.text(msn.text, msn.length);
    out.close("MSN");

    out.integer_element("calltype", static_cast<int32_t>(entry.calltype));
    // The whole 64-bit date as text, as the tree writer puts it.
    out.integer_element("date", entry.date);

    out.start("name");
    const CleanText name_type(entry.name_type);
    if (name_type.length != 0) out.text_attribute("type", name_type.text, name_type.length);
    out.end_start();
    const CleanText name(entry.name);
    out.text(name.text, name.length);
    out.close("name");

    text_element(out, "path", entry.path);
    const CleanText city(entry.city);
    if (city.length != 0) {
        out.start("city");
        out.end_start();
        out.text(city.text, city.length);
        out.close("city");
    }
    out.close("call");
}

}  // namespace

void DocumentText::append(const char *text, std::size_t size) {
    while (size > 0) {
        if ((count_ == 0 || pieces_[count_ - 1].size == capacity_[count_ - 1]) && !grow()) return;
        TextPiece &piece = pieces_[count_ - 1];
        const std::size_t room = capacity_[count_ - 1] - piece.size;
        const std::size_t take = size < room ? size : room;
        std::memcpy(blocks_[count_ - 1].get() + piece.size, text, take);
        piece.size += take;
        size_ += take;
        text += take;
        size -= take;
    }
}

void DocumentText::append_escaped(const char *text, std::size_t size) {
    std::size_t run = 0;  // start of the plain run not yet appended
    for (std::size_t i = 0; i < size; ++i) {
        const char *escape = entity(text[i]);
        if (escape == nullptr) continue;
        append(text + run, i - run);
        append(escape, std::strlen(escape));
        run = i + 1;
    }
    append(text + run, size - run);
}

bool DocumentText::grow() {
    if (!complete_ || count_ == kMaxBlocks) {
        complete_ = false;
        return false;
    }
    std::size_t capacity = size_ < kFirstBlock ? kFirstBlock : size_;
    if (capacity > kLargestBlock) capacity = kLargestBlock;
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[capacity]);
    if (!bytes) {
        complete_ = false;
        return false;
    }
    pieces_[count_] = {bytes.get(), 0};
    capacity_[count_] = capacity;
    blocks_[count_] = std::move(bytes);
    ++count_;
    return true;
}

bool render_list_document(const call_log_shm &copy, DocumentText &out) {
    Writer writer(out);
    const call_log_header &header = copy.header;
    // The template's declaration, then its root with the header values.
    writer.literal(kDocumentDeclaration);
    writer.start("calllog");
    writer.number_attribute("nextid", static_cast<int32_t>(header.nextid));
    writer.number_attribute("active", header.active & 1);
    writer.number_attribute("lastsave", header.lastsave);
    writer.number_attribute("firstsave", header.firstsave);
    bool any = false;
    for_each_saved_call(copy, [&](const call_log_entry &) {
        any = true;
        return false;  // one is enough
    });
    if (any) {
        writer.end_start();
        for_each_saved_call(copy, [&](const call_log_entry &entry) {
            render_call(writer, entry);
            return true;
        });
        writer.close("calllog");
    } else {
        writer.literal(" />");  // an element without children, as Mini-XML writes it
    }
    writer.literal("\n");  // Mini-XML ends every document it writes with a line feed
    return out.complete();
}

}  // namespace calllog::persist
