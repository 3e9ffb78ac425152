// What a run did, file by file, for the line that ends it and for its exit
// code: a file left alone because of a fault ends the run with a code of its
// own, so that a script or cron job can tell it from a clean run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What became of one file of the loop.
enum class file_outcome {
    converted,  // it is a batch now
    batch,      // it was one already
    no_news,    // it holds no message
    binary,     // it holds a NUL byte
    fault,      // it was left alone: it could not be read, written or
                // converted, or another program had it open for writing
};

struct run_summary {
    std::int64_t converted = 0;
    std::int64_t messages = 0;  // in the files converted
    std::int64_t batches = 0;
    std::int64_t no_news = 0;
    std::int64_t binary = 0;
    std::int64_t faults = 0;
    // The run wrote lines of a news file to the log of lead-in lines, or to
    // that of cut lines, or names of new groups to the group list. A list
    // an earlier run left holds none of this run's lines.
    bool lead_in_lines = false;
    bool cut_lines = false;
    bool group_list_lines = false;
    // A file converted holds an article that needs a look: one that is in no
    // message, or one taken into the message before it.
    bool articles_to_look_at = false;
};

// A run that did all its work but left a file alone because of a fault.
constexpr int exit_file_left_alone = 2;

void count_outcome(run_summary& summary, file_outcome outcome, std::int64_t messages = 0);

// The line: what the run did, and which logs it wrote lines to.
std::string summary_line(const run_summary& summary,
                         const std::vector<std::string>& logs_with_lines);

// The run's exit code: a failure of its own stands; else a file left alone
// because of a fault, or an article that needs a look, gives
// exit_file_left_alone.
int run_exit_code(int code, const run_summary& summary);
