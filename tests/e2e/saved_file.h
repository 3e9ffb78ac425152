// One saved file converted by a run of the real program with -nc and no
// terminal, in a fresh directory: what the run said and left behind.
#pragma once

#include <string>

#include "e2e/harness.h"
#include "e2e/samples.h"

namespace e2e {

struct saved_outcome {
    result r;
    std::string news, crap, cut;  // the file after the run, and the logs without run headings
};

inline saved_outcome convert_saved(const std::string& bytes) {
    temp_dir dir;
    dir.write("saved.txt", bytes);
    saved_outcome o;
    o.r = run_without_terminal(rnbatch({"-nc"}), in(dir));
    o.news = dir.read("saved.txt");
    o.crap = without_run_headings(dir.read("crapfile.nbx"));
    o.cut = without_run_headings(dir.read("cutlines.nbx"));
    return o;
}

}  // namespace e2e
