// What the conversion says about single articles of a file: one that a
// mailbox save frames but that is no message, a header block that is almost
// a message, a Message-ID that news servers refuse. Each note names the line
// where the article starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/header_lines.h"

struct article_note {
    std::int64_t line = 0;  // the number of the line where it starts
    std::string text;
};

struct article_notes {
    std::vector<article_note> shown;
    std::int64_t more = 0;  // notes beyond those shown
    // Some note is of lines that did not become what they look like: the
    // run ends with the exit code that asks for a look.
    bool needs_look = false;
};

// The most notes shown for one file; a file of thousands of such articles
// gets one line for the rest.
constexpr std::size_t notes_shown = 20;

void clear_notes(article_notes& notes);
void add_note(article_notes& notes, std::int64_t line, std::string text, bool needs_look);

// "the Message-ID header", "the Path and Message-ID headers": the key
// headers not seen, in the order of the key table.
std::string missing_keys_text(const key_flags& keys);

// The note for an article of a mailbox save that did not become a message,
// and for a header block of a plain save that stays in the message before.
std::string lost_article_text(const key_flags& keys);
std::string merged_block_text(const key_flags& keys);

// A Message-ID line whose value is not one ID in angle brackets with an "@"
// in it: news servers refuse the article.
bool message_id_refused(std::string_view trimmed_line);
extern const std::string_view refused_message_id_text;

// The notes' lines, each "FILE, line N: TEXT", in the order of the file, and
// one line for the notes not shown.
std::vector<std::string> note_lines(const article_notes& notes, const std::string& file_name);
