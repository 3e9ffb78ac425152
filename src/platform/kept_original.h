// The name under which a run keeps a news file as it was before the run, a
// second link to the very same file, while the file itself is converted:
// "NAME.rnbatch-original". As long as that link stands, a power cut at any
// moment leaves the original whole on the disk, so the copies made on the
// way need no sync of their own; the next run puts it back under NAME.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr std::string_view kept_original_suffix = ".rnbatch-original";

// "news.txt" -> "news.txt.rnbatch-original"; empty when the name would be too
// long for the system, so that no original can be kept for that file.
std::string kept_original_name(const std::string& name);
// True for a name of that form, or of the form of an original set aside
// (below); `original` gets the name it keeps.
bool read_kept_original_name(std::string_view name, std::string& original);
// The name under which an original is set aside when the next run finds its
// news file changed since a run was cut off: "NAME.rnbatch-original-N", N
// from 1; empty when it would be too long.
std::string set_aside_name(const std::string& name, int number);

}  // namespace platform
