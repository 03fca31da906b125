// Files for the tests: a whole content read or written in one call, to set
// up a file a program reads or look at the one it leaves, and whether a path
// is taken.
#pragma once

#include <sys/stat.h>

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

// Whether anything stands at path (a dangling link too).
inline bool file_exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace calllog::test
