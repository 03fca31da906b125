// Helpers shared by the persistence tests: text fields set whole, a view of
// a document's elements, an independent XML check (xmllint from
// libxml2-utils), and a count of open descriptors.
#pragma once

#include <calllog.h>
#include <dirent.h>
#include <mxml.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "call_records.h"
#include "file_text.h"
#include "persist/xml_tree.h"

namespace calllog::test {

template <std::size_t N>
void set_text(char (&field)[N], const std::string &text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

// One element of a document as it was written: name, attributes in order and
// the text of its first child (documents loaded with MXML_OPAQUE_CALLBACK).
struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text;
    bool has_text = false;
};

inline Element describe(mxml_node_t *element) {
    Element e;
    e.name = mxmlGetElement(element);
    for (int i = 0; i < mxmlElementGetAttrCount(element); ++i) {
        const char *name = nullptr;
        const char *value = mxmlElementGetAttrByIndex(element, i, &name);
        e.attrs.emplace_back(name, value);
    }
    mxml_node_t *first = mxmlGetFirstChild(element);
    if (first != nullptr && mxmlGetType(first) == MXML_OPAQUE) {
        e.text = mxmlGetOpaque(first);
        e.has_text = true;
    }
    return e;
}

// The child elements of node, in document order.
inline std::vector<mxml_node_t *> child_elements(mxml_node_t *node) {
    std::vector<mxml_node_t *> out;
    for (mxml_node_t *c = mxmlGetFirstChild(node); c != nullptr; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) == MXML_ELEMENT) out.push_back(c);
    }
    return out;
}

using persist::XmlTree;

inline void quiet_mxml(const char *) {}

inline XmlTree load_text(const std::string &text, mxml_load_cb_t cb = MXML_OPAQUE_CALLBACK) {
    mxmlSetErrorCallback(quiet_mxml);
    return XmlTree(mxmlLoadString(nullptr, text.c_str(), cb));
}

// Whether libxml2's xmllint, a parser independent of Mini-XML, finds text a
// well-formed XML document. It reads the text from a pipe, so nothing is
// written to any file system.
inline bool xmllint_accepts(const std::string &text) {
    std::signal(SIGPIPE, SIG_IGN);  // an xmllint that stops reading must not end the test
    FILE *pipe = popen(CALLLOG_XMLLINT " --noout - 2>/dev/null", "w");
    if (pipe == nullptr) return false;
    std::fwrite(text.data(), 1, text.size(), pipe);
    return pclose(pipe) == 0;
}

inline mode_t file_mode(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Open descriptors of this process.
inline int open_descriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent *d = readdir(dir)) {
        if (d->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

}  // namespace calllog::test
