// Notes on single articles of a file, numbered by the lines they start at.
#include "batch/article_notes.h"

#include <algorithm>

namespace {

// A carriage return is not a blank here, so message_id_refused needs its line without the line
// end.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

const std::string_view refused_message_id_text =
    "its Message-ID is not of the form <...@...>, which news servers refuse.";

// Resets all three fields together, so the object can be used for another file.
void clear_notes(article_notes& notes) {
    notes.shown.clear();
    notes.more = 0;
    notes.needs_look = false;
}

void add_note(article_notes& notes, std::int64_t line, std::string text, bool needs_look) {
    // Set even when the note itself is only counted, and not lowered again by later harmless
    // notes.
    if (needs_look) notes.needs_look = true;
    if (notes.shown.size() < notes_shown)
        notes.shown.push_back(article_note{line, std::move(text)});
    else
        ++notes.more;
}

// Expects at least one flag to be unset. One missing header A gives "the A header", three give
// "the A, B and C headers".
std::string missing_keys_text(const key_flags& keys) {
    std::vector<std::string_view> missing;
    for (int i = 0; i < key_header_count; ++i)
        if (!(keys.*key_header_flag(i))) missing.push_back(key_header_name(i));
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

bool message_id_refused(std::string_view line) {
    std::size_t colon = line.find(':');
    // A line without a colon has no value to judge and counts as refused.
    if (colon == std::string_view::npos) return true;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    // The shortest accepted form is <a@b>, five characters.
    if (value.size() < 5 || value.front() != '<' || value.back() != '>') return true;
    std::string_view inside = value.substr(1, value.size() - 2);
    std::size_t at = inside.find('@');
    // Refuses a missing "@" and one with nothing before or after it.
    if (at == 0 || at == std::string_view::npos || at + 1 == inside.size()) return true;
    for (char c : inside)
        if (is_blank(c) || c == '<' || c == '>') return true;
    return false;
}

std::vector<std::string> note_lines(const article_notes& notes, const std::string& file_name) {
    // Sorts a copy, so the caller's notes keep their order. The stable sort leaves notes on the
    // same line in the order they were added.
    std::vector<article_note> shown = notes.shown;
    std::stable_sort(shown.begin(), shown.end(),
                     [](const article_note& a, const article_note& b) { return a.line < b.line; });
    std::vector<std::string> lines;
    for (const article_note& n : shown)
        lines.push_back(file_name + ", line " + std::to_string(n.line) + ": " + n.text);
    // Notes over the limit are known only by number, so this line comes last and names no article.
    if (notes.more > 0)
        lines.push_back(file_name + ": " + std::to_string(notes.more) +
                        " more such note(s) not shown.");
    return lines;
}
