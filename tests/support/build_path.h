// The programs, libraries and files of the build and the source tree that a
// test runs or reads. CMake hands their paths relative to the test program's
// own folder (calllog_test_paths in tests/CMakeLists.txt), so that no compile
// holds the folder of the clone or of the build, and a compiler cache serves
// every clone of the same tree; built() makes such a path whole.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace calllog::test {

// from_program made whole, against the folder of the running program. The
// text lasts as long as the program (callers hand it to exec, dlopen, argv).
inline const char *built(const char *from_program) {
    static std::mutex guard;
    static std::map<std::string, std::string, std::less<>> whole;
    const std::lock_guard<std::mutex> hold(guard);
    const auto found = whole.find(from_program);
    if (found != whole.end()) return found->second.c_str();
    static const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::string path = (folder / from_program).lexically_normal().string();
    // A folder's path ends in "/" there; callers append "/name".
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return whole.emplace(from_program, std::move(path)).first->second.c_str();
}

}  // namespace calllog::test
