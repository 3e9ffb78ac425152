// The promise a run makes for every news file, checked on the directory after
// the run, whatever ended it: the file is as it was, or a complete and correct
// batch, or its whole content is in "temp.fil" and the console said so. The
// checker knows the documented rules (lines, trimming, the 255-character cut,
// the first header line, the batch format) but none of the program's code.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct news_input {
    std::string name;
    std::string bytes;  // as written before the run (LF line ends)
};

enum class file_outcome {
    as_it_was,          // byte for byte
    as_it_was_crlf,     // the same content with CR LF line ends (FLIP.EXE -mb had run)
    batch,              // a complete and correct batch with LF line ends
    batch_crlf,         // the same with CR LF line ends (the run stopped before FLIP.EXE -ub)
    kept_in_work_file,  // the whole content is in temp.fil, in the first pass's form
    original_kept,      // as it was under its second name, beside temp.fil (a power cut)
    broken,             // none of these
};
const char* outcome_name(file_outcome outcome);

enum class run_end {
    finished,  // exit code 0: every step of the run took place
    stopped,   // the run ended itself early (a fatal stop)
    killed,    // a signal ended it at an arbitrary moment
};

struct file_verdict {
    std::string name;
    file_outcome outcome = file_outcome::broken;
    std::string detail;  // why it is broken, or what was seen
};

struct promise_report {
    std::vector<file_verdict> files;
    // Each breach of the promise, one line each, naming the file.
    std::vector<std::string> violations;
    // Lead-in, stretch or cut lines of a converted file that no log holds.
    std::vector<std::string> log_losses;
    // Files that a run which went to its end left with CR LF line ends: no
    // news is lost, but the run did not finish its work on them.
    std::vector<std::string> left_unfinished;

    bool held() const { return violations.empty(); }
    int count(file_outcome outcome) const;
    std::string text() const;
};

// Checks every input file in `directory` after a run that ended as `how`;
// `console` is what the run showed (standard output and error).
promise_report check_promise(const std::vector<news_input>& inputs, const std::string& directory,
                             const std::string& console, run_end how);
// The same on files held in memory (name -> bytes; a missing name is no file).
promise_report check_promise(const std::vector<news_input>& inputs,
                             const std::map<std::string, std::string>& files,
                             const std::string& console, run_end how);

// What the logs lack of the lines a news file gives up as soon as it is
// emptied: its lead-in lines, which must open its section of crapfile.nbx,
// and its cut lines, which must be its section of cutlines.nbx. Empty when
// nothing is lacking.
std::string missing_log_lines(const news_input& input,
                              const std::map<std::string, std::string>& files);

// The promise after a power cut for one news file, on the files a cut left
// (name -> bytes): as it was, a complete batch, or as it was under its second
// name "NAME.rnbatch-original" beside temp.fil (the next run puts it back), or
// whole in temp.fil, which
// names it by its name and by `inode` (the inode its name denotes) and holds
// the end record that lets the next run complete it; and once the file is no
// longer as it was, the logs hold the lines it gave up. Gives the breach, or
// an empty text, and the file's outcome.
std::string power_cut_breach(const news_input& input,
                             const std::map<std::string, std::string>& files, unsigned long inode,
                             file_outcome& outcome);

// The lines of the news file as the program finds them: the input after
// FLIP.EXE -mb, cut into lines at CR LF or a lone CR, up to a Ctrl-Z, whole.
std::vector<std::string> whole_lines(const std::string& input);
// What the program keeps of a line: all of it up to 998 characters, else its
// first 998, less a UTF-8 sequence that would be split there.
std::string kept_part(const std::string& line);
// The lines the program reads from the news file, each its kept_part
// (untrimmed).
std::vector<std::string> lines_as_read(const std::string& input);

// The first pass's lines that a work file holds: behind its list lines
// ("rnbatch changed LENGTH NAME" CR LF) and its record line
// ("rnbatch work file of DEVICE INODE LENGTH NAME" CR LF), up to the Ctrl-Z
// of its end record or to its end; none when it has no record line.
std::optional<std::string> work_file_lines(const std::string& work);

// Names of entries of the directory that FLIP.EXE left unfinished
// ("NAME.flipPID-N").
std::vector<std::string> stray_flip_files(const std::string& directory);

}  // namespace e2e
