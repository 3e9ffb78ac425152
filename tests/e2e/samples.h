// Texts several end-to-end suites share: the worked example (a lead-in line
// and two messages) and the batch it becomes, a single message, a small
// directory of every kind of file, the console lines that open and close every
// run that gets as far as the file loop, and the log headings.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "e2e/promise.h"

namespace e2e {

inline const std::string worked_example =
    "Saved articles\n"
    "Path: alpha!beta\nFrom: one\nNewsgroups: local.test\nSubject: First\n"
    "Message-ID: m1.alpha\nDate: 3 Jan 94\nLines: 1\n\nHello.\n\n"
    "Path: alpha!beta\nFrom: two\nNewsgroups: local.test\nSubject: Second\n"
    "Date: 4 Jan 94\nMessage-id: m2.alpha\n\nBye.   \n";
// What the run says of the worked example's Message-IDs, which have no angle
// brackets, on the rest of the file's progress line.
inline std::string worked_notes(const std::string& name) {
    const std::string why = ": its Message-ID is not of the form <...@...>, which news servers "
                            "refuse.";
    return name + ", line 6" + why + "\n" + name + ", line 17" + why + " ";
}
inline const std::string worked_batch =
    "#! rnews 119\n"
    "Path: alpha!beta\nFrom: one\nNewsgroups: local.test\nSubject: First\n"
    "Message-ID: m1.alpha\nDate: 3 Jan 94\nLines: 1\n\nHello.\n\n"
    "#! rnews 108\n"
    "Path: alpha!beta\nFrom: two\nNewsgroups: local.test\nSubject: Second\n"
    "Date: 4 Jan 94\nMessage-id: m2.alpha\n\nBye.\n";

// One message without lead-in lines, and its batch; its Message-ID of the
// form servers take draws no warning.
inline const std::string one_message =
    "Path: alpha!beta\nFrom: one\nNewsgroups: local.test\nSubject: First\n"
    "Message-ID: <m@alph>\nDate: 3 Jan 94\n\nHello.\n";
inline const std::string one_message_batch = "#! rnews 109\n" + one_message;

// A message of the small directory below, with extra header lines.
inline std::string sample_message(int i, const std::string& body, const std::string& extra = "") {
    return "Path: news!site" + std::to_string(i) + "\nFrom: user" + std::to_string(i) +
           "@example.org\nNewsgroups: local.test,comp.misc\nSubject: Test " + std::to_string(i) +
           "\nMessage-ID: <" + std::to_string(i) + "@example.org>\nDate: " + std::to_string(i) +
           " Jan 1994\n" + extra + "\n" + body + "\n";
}

// Lead-in lines, several messages, a cut line, trailing blanks, an incomplete
// first header block, a content line that reads as a marker, a file that
// already is a batch, one with no message, one without a final line end.
inline const std::vector<news_input>& mixed_sample() {
    static const std::vector<news_input> files = {
        {"alpha.txt", "Saved by the reader\n\n" + sample_message(1, "Hello.\n") +
                          sample_message(2, std::string(300, 'x') + "\nend   \n", "Lines: 2\n") +
                          sample_message(3, "Third.\n")},
        {"beta.txt", "X-Junk: an incomplete header\nFrom: nobody\n\nstray text\n\n" +
                         sample_message(4, "#! rnews\nquoted marker above\n") +
                         sample_message(5, "Bye.   ")},
        {"delta.txt", "only some text\nwithout any header\n"},
        {"gamma.txt", "#! rnews 12\nPath: a!b\n\nx\n"},
        {"omega.txt", sample_message(6, "The last one.\n\n\n")},
    };
    return files;
}

inline const std::string opening =
    "\nThe program can be terminated by Ctrl-Break.\n\n"
    "Temporary insertion of <Carriage Return>s at newline in all file(s).\n";
inline const std::string closing = "Deleting <Carriage Return>s at newline in all file(s).\n";

// The headings of a file's sections in the two logs, with the given line end.
inline std::string crap_heading(const std::string& name, const std::string& eol = "\n") {
    return eol + std::string(19, '-') + " start of crap from " + name + " " + std::string(18, '-') +
           eol + eol;
}
inline std::string cut_heading(const std::string& name, const std::string& eol = "\n") {
    return eol + std::string(11, '-') + " start of lines cut to 998 characters from " + name + " " +
           std::string(10, '-') + eol + eol;
}

// A log with the heading of each run that added to it taken out (the empty
// line and the line naming the run's start), for comparing what runs logged
// of the files whatever time they ran at.
inline std::string without_run_headings(const std::string& log) {
    static const std::regex heading(
        "\r?\n=+ start of run of [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} =+\r?\n");
    return std::regex_replace(log, heading, "");
}

// The console with the run's last line, which says what it did, left out.
inline std::string without_summary(const std::string& console) {
    static const std::regex summary(
        "(^|\n)Converted [0-9]+ file\\(s\\) holding [^\n]* left alone because of a fault\\. "
        "[^\n]*\n");
    return std::regex_replace(console, summary, "$1");
}

}  // namespace e2e
