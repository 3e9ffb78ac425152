// Header line recognition: which lines are header lines and which key header
// each one records, as one table over both routines.
#include "batch/header_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using flag = bool key_flags::*;

struct header_case {
    const char* line;
    bool header;
    flag key;  // the one flag the line sets, or null
};

const header_case cases[] = {
    // The key names, exactly as the tables hold them.
    {"Path: alpha!beta", true, &key_flags::path_seen},
    {"Newsgroups: local.test", true, &key_flags::newsgroups_seen},
    {"From: one", true, &key_flags::from_seen},
    {"Date: 3 Jan 94", true, &key_flags::date_seen},
    {"Subject: First", true, &key_flags::subject_seen},
    {"Message-ID: <m1@alpha>", true, &key_flags::message_id_seen},
    {"Message-id: <m2@alpha>", true, &key_flags::message_id_seen},
    // Message-ID needs no colon, and whatever follows it counts.
    {"Message-ID", true, &key_flags::message_id_seen},
    {"Message-IDs are unique", true, &key_flags::message_id_seen},
    {"Path:", true, &key_flags::path_seen},
    // Other spellings of the key names are nothing at all.
    {"Message-Id: <m3@alpha>", false, nullptr},
    {"message-id: <m3@alpha>", false, nullptr},
    {"MESSAGE-ID: <m3@alpha>", false, nullptr},
    {"path: alpha", false, nullptr},
    {"PATH: alpha", false, nullptr},
    {"NewsGroups: local.test", false, nullptr},
    {"Newsgroups local.test", false, nullptr},
    {"From one", false, nullptr},
    {"Subject", false, nullptr},
    {"Pat", false, nullptr},
    // Lines that begin with a blank or a dash, and the empty line.
    {" Path: alpha", false, nullptr},
    {"\tPath: alpha", false, nullptr},
    {" X-Mailer: indented", false, nullptr},
    {"-Path: alpha", false, nullptr},
    {"----------------", false, nullptr},
    {"", false, nullptr},
    {"1 Path: alpha", false, nullptr},
    // Headers that are no keys.
    {"X-ray pictures attached", true, nullptr},
    {"X-", true, nullptr},
    {"X", false, nullptr},
    {"Xref: alpha local.test:12", true, nullptr},
    {"XRef: alpha local.test:12", false, nullptr},
    {"Lines: 12", true, nullptr},
    {"Sender: someone", true, nullptr},
    {"Organization: none", true, nullptr},
    {"References: <a@b>", true, nullptr},
    {"Expires: never", true, nullptr},
    {"Control: cancel", true, nullptr},
    {"Distribution: world", true, nullptr},
    {"Keywords: none", true, nullptr},
    {"Summary: short", true, nullptr},
    {"Approved: yes", true, nullptr},
    {"Comments: none", true, nullptr},
    {"In-Reply-To: <a@b>", true, nullptr},
    {"In-reply-to: <a@b>", true, nullptr},
    {"In-Reply-to: <a@b>", false, nullptr},
    {"In-reply-To: <a@b>", false, nullptr},
    {"MIME-Version: 1.0", true, nullptr},
    {"MIME-version: 1.0", true, nullptr},
    {"Mime-Version: 1.0", true, nullptr},
    {"Mime-version: 1.0", true, nullptr},
    {"MIME-VERSION: 1.0", false, nullptr},
    {"mime-version: 1.0", false, nullptr},
    // The family entries take any header that begins so.
    {"Followup-To: local.test", true, nullptr},
    {"Reply-To: one", true, nullptr},
    {"Return-Path: <one>", true, nullptr},
    {"Errors-To: one", true, nullptr},
    {"NNTP-Posting-Host: alpha", true, nullptr},
    {"Nntp-Posting-Host: alpha", true, nullptr},
    {"nntp-Posting-Host: alpha", false, nullptr},
    {"Content-Type: text/plain", true, nullptr},
    {"Content-", true, nullptr},
    {"Followup: local.test", false, nullptr},
};

std::string flag_name(const key_flags& f) {
    std::string names;
    if (f.path_seen) names += "path ";
    if (f.newsgroups_seen) names += "newsgroups ";
    if (f.from_seen) names += "from ";
    if (f.date_seen) names += "date ";
    if (f.subject_seen) names += "subject ";
    if (f.message_id_seen) names += "message-id ";
    return names;
}

key_flags only(flag key) {
    key_flags f;
    if (key) f.*key = true;
    return f;
}

TEST(HeaderLines, EachLineIsJudgedAndRecordsItsKey) {
    for (const header_case& c : cases) {
        key_flags by_header;
        EXPECT_EQ(is_header_line(by_header, c.line), c.header) << '"' << c.line << '"';
        EXPECT_EQ(flag_name(by_header), flag_name(only(c.key))) << '"' << c.line << '"';

        key_flags by_key;
        check_key_header(by_key, c.line);
        EXPECT_EQ(flag_name(by_key), flag_name(only(c.key))) << '"' << c.line << '"';
    }
}

TEST(HeaderLines, FlagsOnlyAccumulateUntilAllSixAreSeen) {
    key_flags f;
    const char* keys[] = {"Path: a", "Newsgroups: b", "From: c", "Date: d", "Subject: e"};
    for (const char* line : keys) {
        check_key_header(f, line);
        EXPECT_FALSE(f.all_seen()) << line;
    }
    // A second line of a key already seen, and lines of no key, change nothing.
    check_key_header(f, "Path: again");
    check_key_header(f, "Message-Id: wrong case");
    check_key_header(f, "Lines: 3");
    EXPECT_TRUE(f.path_seen);
    EXPECT_FALSE(f.all_seen());
    check_key_header(f, "Message-id: right");
    EXPECT_TRUE(f.all_seen());
    check_key_header(f, "");
    EXPECT_TRUE(f.all_seen());
}

}  // namespace
