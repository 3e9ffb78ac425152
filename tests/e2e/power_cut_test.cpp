// Power cuts: a whole run of the seam builds (rnbatch and both FLIP.EXE runs)
// over a small directory writes its journal of disk changes; from it every
// disk state that a power cut at any moment could leave is built (see
// crash_states.h), and in each the promise must hold for every news file: as
// it was, a complete batch, or whole in temp.fil, or kept as it was under its
// second name beside a temp.fil, for the next run to put back; and once a file has given
// up its lead-in and cut lines, the logs hold them. A file kept in temp.fil
// is named there, with the end record that lets the next run complete it.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/crash_states.h"
#include "e2e/harness.h"
#include "e2e/promise.h"
#include "e2e/samples.h"

namespace {

struct journaled_run {
    e2e::result r;
    std::vector<e2e::journal_op> ops;
};

// One run of the seam build over the files, with FLIP.EXE on PATH being the
// seam build too; without `links` no original gets a second name, and every
// copy is synced. With `open_files`, the run may hold no more files open.
journaled_run journaled(const std::vector<e2e::news_input>& inputs, bool links,
                        int open_files = 0) {
    {
        journaled_run out;
        e2e::temp_dir dir, bin, journal;
        for (const e2e::news_input& f : inputs) dir.write(f.name, f.bytes);
        if (::symlink(e2e::flip_seam_binary().c_str(), bin.file("FLIP.EXE").c_str()) != 0)
            ADD_FAILURE() << "cannot link FLIP.EXE";
        e2e::options opts = e2e::in(dir);
        opts.env["PATH"] = bin.path + ":" + e2e::system_tools();
        opts.env["RNBATCH_SEAM_JOURNAL"] = journal.file("journal");
        if (!links) opts.env["RNBATCH_SEAM_NO_LINKS"] = "1";
        std::vector<std::string> argv = {e2e::rnbatch_seam_binary(), "-nc"};
        if (open_files > 0)
            argv = {"/bin/sh", "-c",
                    "ulimit -n " + std::to_string(open_files) + " && exec \"$0\" -nc",
                    e2e::rnbatch_seam_binary()};
        out.r = e2e::run_without_terminal(argv, opts);
        out.ops = e2e::read_journal(journal.file("journal"));
        return out;
    }
}

const journaled_run& clean_run(bool links) {
    static const journaled_run with = journaled(e2e::mixed_sample(), true);
    static const journaled_run without = journaled(e2e::mixed_sample(), false);
    return links ? with : without;
}

struct breaches {
    std::size_t states = 0;
    std::vector<std::string> found;  // the first few, each with its state
    std::size_t count = 0;
};

// Checks the promise in every state a power cut could leave during `ops`.
breaches check_every_state(const std::vector<e2e::journal_op>& ops,
                           const std::vector<e2e::news_input>& inputs = e2e::mixed_sample()) {
    std::map<std::string, std::string> before;
    for (const e2e::news_input& f : inputs) before[f.name] = f.bytes;
    breaches b;
    for (const e2e::news_input& input : inputs) {
        const std::string kept = input.name + ".rnbatch-original";
        auto check = [&](const e2e::crash_state& state) {
            e2e::file_outcome outcome;
            auto inode = state.inodes.find(input.name);
            std::string breach = e2e::power_cut_breach(
                input, state.files, inode == state.inodes.end() ? 0 : inode->second, outcome);
            if (breach.empty()) return;
            if (++b.count <= 12)
                b.found.push_back(breach + "\n    after " + std::to_string(state.done) + " ops (" +
                                  (state.done ? ops[state.done - 1].text : "none") + "); " +
                                  state.how);
        };
        b.states += e2e::for_each_crash_state(
            before, ops, {input.name, kept, "temp.fil", "crapfile.nbx", "cutlines.nbx"}, check);
    }
    return b;
}

std::string listed(const breaches& b) {
    std::string text;
    for (const std::string& f : b.found) text += f + "\n";
    return text + std::to_string(b.count) + " states broke the promise, of " +
           std::to_string(b.states) + " checked";
}

TEST(PowerCut, JournalHoldsTheWholeRun) {
    for (bool links : {true, false}) {
        SCOPED_TRACE(links ? "originals kept" : "no second names");
        const journaled_run& run = clean_run(links);
        ASSERT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
        int renames = 0, temp_opens = 0, links_made = 0, file_syncs = 0;
        for (const e2e::journal_op& op : run.ops) {
            // FLIP.EXE puts a new file in place by swapping it with the old.
            if (op.kind == e2e::journal_op::rename || op.kind == e2e::journal_op::exchange)
                ++renames;
            if (op.kind == e2e::journal_op::open && op.name == "temp.fil") ++temp_opens;
            if (op.kind == e2e::journal_op::link) ++links_made;
            if (op.kind == e2e::journal_op::sync) ++file_syncs;
        }
        // FLIP.EXE -mb replaces the five news files; the run puts back the
        // originals of the two it does not rewrite (delta.txt holds no
        // message, gamma.txt is a batch of another program) by a rename, and
        // -ub replaces the other three (never temp.fil); the logs, which the
        // mask matches too, have LF line ends already. temp.fil is created before FLIP.EXE
        // -mb, opened to record the originals ahead of their second names,
        // by FLIP.EXE to add to its list, to record what FLIP.EXE left under
        // each kept name (only where there are second names), and once before
        // the loop, which keeps it open for the four files that are not
        // batches and for its cut down to its list before -ub.
        EXPECT_EQ(renames, 10);
        EXPECT_EQ(temp_opens, links ? 5 : 4);
        // With the originals kept, temp.fil is synced once with its records
        // of them before the first second name, each rewritten news file
        // once, at the end, and each log once, before the originals go; an
        // original put back needs none; without, every copy of every file is.
        EXPECT_EQ(links_made, links ? 5 : 0);
        if (links) {
            EXPECT_EQ(file_syncs, 6);
        } else {
            EXPECT_GT(file_syncs, 15);
        }
    }
}

TEST(PowerCut, PromiseHoldsInEveryStateACutCanLeave) {
    for (bool links : {true, false}) {
        SCOPED_TRACE(links ? "originals kept" : "no second names");
        breaches b = check_every_state(clean_run(links).ops);
        std::printf("%s: %zu crash states checked\n", links ? "originals kept" : "no second names",
                    b.states);
        EXPECT_EQ(b.count, 0u) << listed(b);
    }
}

// The model is no formality: the same run without its syncs breaks the
// promise in states that a power cut can leave.
TEST(PowerCut, WithoutItsSyncsTheRunBreaksThePromise) {
    for (bool links : {true, false}) {
        SCOPED_TRACE(links ? "originals kept" : "no second names");
        breaches b = check_every_state(e2e::without_syncs(clean_run(links).ops));
        EXPECT_GT(b.count, 0u) << listed(b);
    }
}

// A news file saved with CR LF line ends already is left as it is by
// FLIP.EXE -mb, so its second name is the very file the rewrite empties:
// nothing of it is kept elsewhere, and its copies need their syncs.
TEST(PowerCut, AFileThatHadCrLfLineEndsAlreadyKeepsThePromise) {
    const std::vector<e2e::news_input> inputs = {
        {"crlf.txt", e2e::flip_mb_form("lead-in line\n\n" + e2e::sample_message(1, "One.\n") +
                                       e2e::sample_message(2, "Two.\n"))},
        {"lf.txt", e2e::sample_message(3, "Three.\n")},
    };
    journaled_run run = journaled(inputs, true);
    ASSERT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
    breaches b = check_every_state(run.ops, inputs);
    EXPECT_EQ(b.count, 0u) << listed(b);
}

// The originals whose second name was removed while the file under the name
// itself had changes since its last sync: a power cut then could leave
// neither. Read from the journal in order, without building every state.
std::vector<std::string> originals_let_go_too_early(const std::vector<e2e::journal_op>& ops) {
    std::map<std::string, unsigned long> inode_of;  // what each name denotes now
    std::map<unsigned long, bool> unsynced;         // changes since the last sync
    std::vector<std::string> early;
    const std::string suffix = ".rnbatch-original";
    for (const e2e::journal_op& op : ops) {
        switch (op.kind) {
            case e2e::journal_op::open:
                inode_of[op.name] = op.inode;
                if (op.truncating) unsynced[op.inode] = true;
                break;
            case e2e::journal_op::write:
            case e2e::journal_op::truncate:
                unsynced[op.inode] = true;
                break;
            case e2e::journal_op::sync:
                unsynced[op.inode] = false;
                break;
            case e2e::journal_op::rename:
                inode_of[op.to] = inode_of[op.name];
                inode_of.erase(op.name);
                break;
            case e2e::journal_op::exchange:
                std::swap(inode_of[op.to], inode_of[op.name]);
                break;
            case e2e::journal_op::link:
                inode_of[op.to] = op.inode;
                break;
            case e2e::journal_op::unlink: {
                std::string news = op.name.substr(0, op.name.size() - suffix.size());
                if (op.name.ends_with(suffix) && unsynced[inode_of[news]]) early.push_back(news);
                inode_of.erase(op.name);
                break;
            }
            default:
                break;
        }
    }
    return early;
}

// At the end every final file is synced before its original goes, however
// many files there are: more news files than the run may hold open at once.
TEST(PowerCut, EveryOriginalGoesOnlyOnceItsFileIsOnTheDisk) {
    std::vector<e2e::news_input> inputs;
    for (int i = 0; i < 60; ++i)
        inputs.push_back({"n" + std::to_string(100 + i) + ".txt",
                          "lead-in line\n\n" + e2e::sample_message(i, "Body.\n")});
    journaled_run run = journaled(inputs, true, 24);
    ASSERT_EQ(run.r.exit_code, 0) << run.r.out << run.r.err;
    int unlinked = 0;
    for (const e2e::journal_op& op : run.ops)
        unlinked += op.kind == e2e::journal_op::unlink && op.name.ends_with(".rnbatch-original");
    EXPECT_EQ(unlinked, 60);
    std::vector<std::string> early = originals_let_go_too_early(run.ops);
    EXPECT_TRUE(early.empty()) << early.size() << " originals went before their files were "
                               << "on the disk, the first " << early.front();
    // The same reading finds the fault in the sample's run without its syncs.
    EXPECT_FALSE(originals_let_go_too_early(e2e::without_syncs(clean_run(true).ops)).empty());
    EXPECT_TRUE(originals_let_go_too_early(clean_run(true).ops).empty());
}

}  // namespace
