// Notes on single articles of a file, numbered by the lines they start at.
#include "batch/article_notes.h"

#include <algorithm>

#include "runtime/line_file.h"

namespace {

// The key headers in the order of the key table, with their names.
struct key_name {
    bool key_flags::*seen;
    std::string_view name;
};
constexpr key_name key_names[6] = {
    {&key_flags::path_seen, "Path"},       {&key_flags::newsgroups_seen, "Newsgroups"},
    {&key_flags::from_seen, "From"},       {&key_flags::date_seen, "Date"},
    {&key_flags::subject_seen, "Subject"}, {&key_flags::message_id_seen, "Message-ID"},
};

}  // namespace

void clear_notes(article_notes& notes) {
    notes.shown.clear();
    notes.more = 0;
    notes.needs_look = false;
}

void add_note(article_notes& notes, std::int64_t offset, std::string text, bool needs_look) {
    if (needs_look) notes.needs_look = true;
    if (notes.shown.size() < notes_shown)
        notes.shown.push_back(article_note{offset, std::move(text)});
    else
        ++notes.more;
}

std::string missing_keys_text(const key_flags& keys) {
    std::vector<std::string_view> missing;
    for (const key_name& k : key_names)
        if (!(keys.*k.seen)) missing.push_back(k.name);
    std::string text = "the ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) text += i + 1 == missing.size() ? " and " : ", ";
        text += missing[i];
    }
    return text + (missing.size() == 1 ? " header" : " headers");
}

std::string lost_article_text(const key_flags& keys) {
    return "an article without " + missing_keys_text(keys) +
           " is no message; its lines went to crapfile.nbx.";
}

std::string merged_block_text(const key_flags& keys) {
    return "a header block without " + missing_keys_text(keys) +
           " is no message; it stays in the message before it.";
}

std::vector<std::string> note_lines(const article_notes& notes, const std::string& file_name,
                                    const std::string& path) {
    std::vector<article_note> shown = notes.shown;
    std::stable_sort(shown.begin(), shown.end(), [](const article_note& a, const article_note& b) {
        return a.offset < b.offset;
    });
    std::vector<std::int64_t> offsets;
    for (const article_note& n : shown) offsets.push_back(n.offset);
    std::vector<std::int64_t> numbers = line_numbers_at(path, offsets);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < shown.size(); ++i)
        lines.push_back(file_name + ", line " + std::to_string(numbers[i]) + ": " + shown[i].text);
    if (notes.more > 0)
        lines.push_back(file_name + ": " + std::to_string(notes.more) +
                        " more such note(s) not shown.");
    return lines;
}
