// Texts several end-to-end suites share: the worked example (a lead-in line
// and two messages) and the batch it becomes, a single message, the console
// lines that open and close every run that gets as far as the file loop, and
// the log headings.
#pragma once

#include <string>

namespace e2e {

inline const std::string worked_example =
    "Saved articles\n"
    "Path: alpha!beta\nFrom: one\nNewsgroups: local.test\nSubject: First\n"
    "Message-ID: m1.alpha\nDate: 3 Jan 94\nLines: 1\n\nHello.\n\n"
    "Path: alpha!beta\nFrom: two\nNewsgroups: local.test\nSubject: Second\n"
    "Date: 4 Jan 94\nMessage-id: m2.alpha\n\nBye.   \n";
inline const std::string worked_batch =
    "#! rnews 119\n"
    "Path: alpha!beta\nFrom: one\nNewsgroups: local.test\nSubject: First\n"
    "Message-ID: m1.alpha\nDate: 3 Jan 94\nLines: 1\n\nHello.\n\n"
    "#! rnews 108\n"
    "Path: alpha!beta\nFrom: two\nNewsgroups: local.test\nSubject: Second\n"
    "Date: 4 Jan 94\nMessage-id: m2.alpha\n\nBye.\n";

// One message without lead-in lines, and its batch.
inline const std::string one_message =
    "Path: alpha!beta\nFrom: one\nNewsgroups: local.test\nSubject: First\n"
    "Message-ID: m1.alpha\nDate: 3 Jan 94\n\nHello.\n";
inline const std::string one_message_batch = "#! rnews 109\n" + one_message;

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
    return eol + std::string(11, '-') + " start of lines cut to 255 characters from " + name + " " +
           std::string(10, '-') + eol + eol;
}

}  // namespace e2e
