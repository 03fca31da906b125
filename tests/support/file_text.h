// A file's whole content read or written in one call, for tests that set up
// a file a program reads or look at the one it leaves.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace calllog::test {

// The file's bytes as they are; "" when it cannot be opened.
inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the file hold exactly bytes, creating it where it is missing.
inline void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace calllog::test
