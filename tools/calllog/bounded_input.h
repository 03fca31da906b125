// The one bound on what the tool reads: an import, a list file and standard
// input are taken up to kInputBound bytes and no further. The largest export
// the tool writes, 400 calls with every text field full of control
// characters (six bytes each in JSON), is about 1.5 MiB; a longer input is
// none of the tool's, and
// without a bound `calllog import - </dev/zero` would grow until the
// system ends it.
//
// Lock rule: none; these read files only.
#pragma once

#include <cstddef>
#include <string>

namespace calllog::cli {

inline constexpr std::size_t kInputBound = std::size_t{16} << 20;  // 16 MiB

// The whole content of the file at path, "-" standard input. Throws Failure
// ("cannot read FILE: REASON"), also for an input longer than the bound,
// which is then read no further.
std::string read_bounded(const std::string &path);

// Throws Failure when path is a regular file longer than the bound, before
// the library reads it; anything else is left to the library's own checks.
void refuse_oversized_file(const std::string &path);

}  // namespace calllog::cli
