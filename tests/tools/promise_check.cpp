// The promise checker of the end-to-end tests as a program, for a directory
// on a disk that a power cut left: "write DIR" puts the small sample of every
// kind of news file there, "check DIR" checks every one of its files as the
// crash-state test does (as it was, a complete batch, or whole in temp.fil
// with a record naming it, and the logs holding what it gave up). Exit 0 when
// the promise holds, 1 with a line for each breach.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "e2e/promise.h"
#include "e2e/samples.h"

namespace {

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: promise_check write|check DIR\n");
        return 2;
    }
    std::string dir = argv[2];
    const auto& inputs = e2e::mixed_sample();
    if (std::strcmp(argv[1], "write") == 0) {
        for (const e2e::news_input& f : inputs)
            std::ofstream(dir + "/" + f.name, std::ios::binary) << f.bytes;
        return 0;
    }
    std::map<std::string, std::string> files;
    for (const char* own : {"temp.fil", "crapfile.nbx", "cutlines.nbx"}) {
        struct stat st;
        if (::stat((dir + "/" + own).c_str(), &st) == 0) files[own] = file_bytes(dir + "/" + own);
    }
    int breaches = 0;
    for (const e2e::news_input& input : inputs) {
        struct stat st;
        unsigned long inode = 0;
        if (::stat((dir + "/" + input.name).c_str(), &st) == 0) {
            files[input.name] = file_bytes(dir + "/" + input.name);
            inode = st.st_ino;
        }
        std::string kept = input.name + ".rnbatch-original";
        if (::stat((dir + "/" + kept).c_str(), &st) == 0)
            files[kept] = file_bytes(dir + "/" + kept);
        e2e::file_outcome outcome;
        std::string breach = e2e::power_cut_breach(input, files, inode, outcome);
        std::printf("%s: %s\n", input.name.c_str(),
                    breach.empty() ? e2e::outcome_name(outcome) : breach.c_str());
        if (!breach.empty()) ++breaches;
    }
    return breaches == 0 ? 0 : 1;
}
