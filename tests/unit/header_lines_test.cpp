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
    // The key names, in any letter case, with their colon.
    {"Path: alpha!beta", true, &key_flags::path_seen},
    {"Newsgroups: local.test", true, &key_flags::newsgroups_seen},
    {"From: one", true, &key_flags::from_seen},
    {"Date: 3 Jan 94", true, &key_flags::date_seen},
    {"Subject: First", true, &key_flags::subject_seen},
    {"Message-ID: <m1@alpha>", true, &key_flags::message_id_seen},
    {"Message-id: <m2@alpha>", true, &key_flags::message_id_seen},
    {"Message-Id: <m3@alpha>", true, &key_flags::message_id_seen},
    {"message-id: <m3@alpha>", true, &key_flags::message_id_seen},
    {"MESSAGE-ID:<m3@alpha>", true, &key_flags::message_id_seen},
    {"path: alpha", true, &key_flags::path_seen},
    {"PATH: alpha", true, &key_flags::path_seen},
    {"NewsGroups: local.test", true, &key_flags::newsgroups_seen},
    {"Path:", true, &key_flags::path_seen},
    // The name must be the whole field name: no colon, a blank before it, or
    // more letters make no header line.
    {"Message-ID", false, nullptr},
    {"Message-ID comes first, From last.", false, nullptr},
    {"Message-ID : <m4@alpha>", false, nullptr},
    {"Message-IDs: unique", false, nullptr},
    {"Newsgroups local.test", false, nullptr},
    {"From one", false, nullptr},
    {"Date	: today", false, nullptr},
    {"Sub\x01ject: control", false, nullptr},
    {"Subject", false, nullptr},
    {"Pat: a", false, nullptr},
    {"Paths: a", false, nullptr},
    // Lines that begin with a blank or a dash, and the empty line.
    {" Path: alpha", false, nullptr},
    {"\tPath: alpha", false, nullptr},
    {" X-Mailer: indented", false, nullptr},
    {"-Path: alpha", false, nullptr},
    {"----------------", false, nullptr},
    {"", false, nullptr},
    {":", false, nullptr},
    {"1 Path: alpha", false, nullptr},
    // Headers that are no keys.
    {"X-ray pictures attached", false, nullptr},
    {"X-ray: attached", true, nullptr},
    {"x-mailer: any", true, nullptr},
    {"X-: empty family name", true, nullptr},
    {"X-", false, nullptr},
    {"X: y", false, nullptr},
    {"Xref: alpha local.test:12", true, nullptr},
    {"XREF: alpha local.test:12", true, nullptr},
    {"Lines: 12", true, nullptr},
    {"Sender: someone", true, nullptr},
    {"Received: from relay1.example by relay2.example", true, nullptr},
    {"RECEIVED: from relay1", true, nullptr},
    {"Received from relay1", false, nullptr},
    {"Received-SPF: pass", false, nullptr},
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
    {"in-reply-TO: <a@b>", true, nullptr},
    {"In-Reply-Top: <a@b>", false, nullptr},
    {"MIME-Version: 1.0", true, nullptr},
    {"mime-version: 1.0", true, nullptr},
    // The family entries take any header whose name begins so.
    {"Followup-To: local.test", true, nullptr},
    {"Reply-To: one", true, nullptr},
    {"Return-Path: <one>", true, nullptr},
    {"Errors-To: one", true, nullptr},
    {"NNTP-Posting-Host: alpha", true, nullptr},
    {"nntp-posting-host: alpha", true, nullptr},
    {"Content-Type: text/plain", true, nullptr},
    {"CONTENT-: x", true, nullptr},
    {"Content-", false, nullptr},
    {"Content-Type text/plain", false, nullptr},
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

        EXPECT_EQ(is_path_line(c.line), c.key == &key_flags::path_seen) << '"' << c.line << '"';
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
    check_key_header(f, "Message-ID without its colon");
    check_key_header(f, "Lines: 3");
    EXPECT_TRUE(f.path_seen);
    EXPECT_FALSE(f.all_seen());
    check_key_header(f, "message-id: any case");
    EXPECT_TRUE(f.all_seen());
    check_key_header(f, "");
    EXPECT_TRUE(f.all_seen());
}

}  // namespace
