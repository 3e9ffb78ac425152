// Reading and checking the records a stopped run left in temp.fil.
#include "run/left_run.h"

#include <algorithm>

#include "platform/cleanup.h"
#include "platform/kept_original.h"
#include "platform/user.h"
#include "runtime/paths.h"

namespace {

// A name the run may have written into a record: a plain name of this
// directory, none of the program's own files nor of the names it gives its
// copies. Whether it still stands for a regular file is the name's own
// matter: a name gone since, or a link put there, touches only its records.
bool plain_news_name(const std::string& name, const std::vector<std::string>& own_files) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    std::string original;
    platform::unfinished_copy copy;
    if (platform::read_kept_original_name(name, original) ||
        platform::read_unfinished_copy_name(name, copy))
        return false;
    return std::find(own_files.begin(), own_files.end(), expand_path(name)) == own_files.end();
}

bool names_a_file(const std::string& name) {
    return platform::kind_of(name) == platform::entry_kind::regular;
}

// Every name the records hold, the record line's too where there is one.
std::vector<std::string> named_files(const left_run& left) {
    const work_record& r = left.record;
    std::vector<std::string> names = r.changed;
    for (const recorded_file& f : r.kept) names.push_back(f.name);
    for (const recorded_file& f : r.left) names.push_back(f.name);
    if (!r.name.empty()) names.push_back(r.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

unsigned owner_of(const std::string& name) {
    platform::file_status status;
    int error = 0;
    return platform::status_of_name(name, status, error) ? status.owner : ~0u;
}

}  // namespace

bool trusted_owner(unsigned owner, unsigned news_owner) {
    if (!platform::current_directory_access().others_may_write) return true;
    unsigned user = platform::running_user();
    if (owner == user) return true;
    // In a sticky directory nobody but a file's owner (and root) may replace
    // it, so the owner of a news file could have changed it anyway.
    return user == platform::root_user && platform::current_directory_access().sticky &&
           owner == news_owner;
}

void stop_for_foreign_work_file(console& con, const std::string& work_name) {
    fatal_stop(con, work_name +
                        " is left from a run that stopped and may hold the whole content of a "
                        "news file. Move it away, then start again. Program aborts.");
}

void stop_for_owner(console& con, const std::string& name) {
    fatal_stop(con, name +
                        " belongs to another user, and others may write to this directory: the "
                        "run will not use it to put back or complete a news file. Program "
                        "aborts.");
}

void read_left_run(console& con, const std::string& work_name,
                   const std::vector<std::string>& own_files,
                   const std::vector<std::string>& listed_own_files, left_run& left) {
    left = left_run{};
    if (platform::kind_of(work_name) != platform::entry_kind::regular) return;
    left.found = true;
    // Whose it is decides whether a byte of it is read. Only root in a sticky
    // directory may take the records of another user, those of the owner of
    // every file they name; that is known once they are read, in bounds.
    unsigned work_owner = owner_of(work_name);
    bool work_trusted = trusted_owner(work_owner, platform::running_user());
    if (!work_trusted && !(platform::running_user() == platform::root_user &&
                           platform::current_directory_access().sticky))
        stop_for_owner(con, work_name);
    if (platform::size_of(work_name) > 0) {
        left.state = read_work_record(work_name, left.record);
        if (left.state == work_state::foreign) stop_for_foreign_work_file(con, work_name);
    }
    // FLIP.EXE -mb converts the logs of earlier runs, and a group list, as
    // any file of the mask, so the list may name them; no other record may.
    std::vector<std::string> never_listed = own_files;
    std::erase_if(never_listed, [&](const std::string& full) {
        return std::find(listed_own_files.begin(), listed_own_files.end(), full) !=
               listed_own_files.end();
    });
    const work_record& r = left.record;
    for (const std::string& name : r.changed)
        if (!plain_news_name(name, never_listed)) stop_for_foreign_work_file(con, work_name);
    for (const std::vector<recorded_file>* files : {&r.kept, &r.left})
        for (const recorded_file& f : *files)
            if (!plain_news_name(f.name, own_files)) stop_for_foreign_work_file(con, work_name);
    if (!r.name.empty() && !plain_news_name(r.name, own_files))
        stop_for_foreign_work_file(con, work_name);
    std::vector<std::string> names = named_files(left);
    std::erase_if(names, [](const std::string& name) { return !names_a_file(name); });
    // Root's temp.fil, or one of the owner of every file it names.
    bool all_of_its_owner = !names.empty();
    for (const std::string& name : names) {
        unsigned news_owner = owner_of(name);
        if (!trusted_owner(news_owner, news_owner)) stop_for_owner(con, name);
        all_of_its_owner = all_of_its_owner && trusted_owner(work_owner, news_owner);
    }
    if (!work_trusted && !all_of_its_owner) stop_for_owner(con, work_name);
}
