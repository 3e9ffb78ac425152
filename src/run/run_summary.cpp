// The tally of the file loop, the line that says it, and the exit code it
// gives.
#include "run/run_summary.h"

// Keeps one counter for each outcome of a file, then turns the counters into the closing text and
// the exit code. The message count grows only with converted files, so a count passed with another
// outcome is ignored.
void count_outcome(run_summary& summary, file_outcome outcome, std::int64_t messages) {
    switch (outcome) {
        case file_outcome::converted:
            ++summary.converted;
            summary.messages += messages;
            break;
        case file_outcome::batch:
            ++summary.batches;
            break;
        case file_outcome::no_news:
            ++summary.no_news;
            break;
        case file_outcome::binary:
            ++summary.binary;
            break;
        case file_outcome::fault:
            ++summary.faults;
            break;
    }
}

namespace {

std::string count(std::int64_t n) {
    return std::to_string(n);
}

}  // namespace

std::string summary_line(const run_summary& s, const std::vector<std::string>& logs_with_lines) {
    std::string line = "Converted " + count(s.converted) + " file(s) holding " + count(s.messages) +
                       " message(s); " + count(s.batches) + " rnews-batch(es) already, " +
                       count(s.no_news) + " without news, " + count(s.binary) + " binary, " +
                       count(s.faults) + " left alone because of a fault.";
    if (logs_with_lines.empty()) return line + " No lines went to a log.";
    line += " Lines went to ";
    for (std::size_t i = 0; i < logs_with_lines.size(); ++i) {
        // The last name is joined by "and", the ones between by commas: two logs give "a and b",
        // three give "a, b and c".
        if (i > 0) line += i + 1 == logs_with_lines.size() ? " and " : ", ";
        line += logs_with_lines[i];
    }
    return line + ".";
}

int run_exit_code(int code, const run_summary& summary) {
    // Only a code of 0 is replaced: with code 1 and three faults the result stays 1, with code 0
    // and one fault it becomes 2.
    if (code == 0 && (summary.faults > 0 || summary.articles_to_look_at))
        return exit_file_left_alone;
    return code;
}
