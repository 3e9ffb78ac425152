// The checks of the group list's name.
#include "run/group_list_rules.h"

#include <algorithm>

#include "platform/directory.h"
#include "platform/files.h"
#include "platform/process.h"
#include "runtime/line_file.h"
#include "runtime/paths.h"

namespace {

// Both names stand for one file: the same full name, or the same file under
// two names (a hard link).
bool same_file_named(const std::string& a, const std::string& b) {
    if (expand_path(a) == expand_path(b)) return true;
    platform::file_status sa, sb;
    int ignored = 0;
    return platform::status_of_name(a, sa, ignored) && platform::status_of_name(b, sb, ignored) &&
           platform::same_file(sa, sb);
}

// Every line one space and a name, as the run writes the list (an empty file
// too): such a file is a list of an earlier run.
bool holds_a_group_list(const std::string& name) {
    line_file f;
    f.no_follow = true;
    name_file(f, name);
    open_read(f);
    std::string text;
    for (std::string_view b; !(b = read_bytes(f, line_file_block)).empty();) {
        text.append(b);
        // Far longer than any list of the groups of a spool.
        if (text.size() > (64u << 20)) break;
    }
    bool whole = !failed(f) && text.size() <= (64u << 20);
    close_file(f);
    if (!whole) return false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) return false;
        std::string_view line(text.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() < 2 || line[0] != ' ') return false;
        for (char c : line.substr(1))
            if (static_cast<unsigned char>(c) <= 32 || c == 127) return false;
        start = end + 1;
    }
    return true;
}

bool in_current_directory(const std::string& full) {
    std::size_t slash = full.rfind('/');
    std::string here = platform::current_directory();
    return slash != std::string::npos &&
           full.substr(0, slash == 0 ? 1 : slash) == (here.empty() ? std::string("/") : here);
}

}  // namespace

void check_group_list(console& con, const run_settings& settings,
                      const std::vector<std::string>& own_files) {
    if (!settings.check_groups) return;
    const std::string& list = settings.group_list_name;
    std::string full = expand_path(list);
    if (!settings.active_file_name.empty() && same_file_named(list, settings.active_file_name))
        fatal_stop(con, "The group list " + list +
                            " is the active file; the run will not write over it. Program "
                            "aborts.");
    // The group list's own full name stands among them too.
    if (std::count(own_files.begin(), own_files.end(), full) > 1)
        fatal_stop(con, "The group list " + list +
                            " is one of the run's own files; the run will not write over it. "
                            "Program aborts.");
    std::string base = full.substr(full.rfind('/') + 1);
    if (in_current_directory(full) && platform::mask_matches(settings.file_mask, base) &&
        platform::kind_of(list) == platform::entry_kind::regular && !holds_a_group_list(list))
        fatal_stop(con, "The group list " + list + " is a file of the mask " + settings.file_mask +
                            " and holds other lines than a group list; the run will not write "
                            "over it. Program aborts.");
}
