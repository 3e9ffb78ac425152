// Benchmark data: a reproducible directory of news files as a news server stores them, and an
// active file of newsgroups that knows most of the groups the messages post to.
//
//   gen news SEED BYTES DIR     writes news files of 10 to 2,000 messages into DIR until about
//                               BYTES are written (LF line ends)
//   gen news SEED BYTES DIR N   the same messages, one after the other, cut between two messages
//                               into N files of about BYTES / N each
//   gen small SEED N DIR        writes N news files of one short message each (about 1 KiB)
//   gen active SEED N FILE      writes an active file of N newsgroups to FILE
//
// The same SEED gives the same bytes on every machine: the generator and every draw from it are
// our own (no library distribution, whose results may differ between library versions).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

namespace {

// splitmix64: small, fast, and the same on every machine.
struct rng {
    uint64_t state;
};

// Adds an odd constant to the state, wrapping at 64 bits, and returns a scrambled copy of it. The
// state itself stays a plain counter, so one call is one step. Any draw added, removed or moved
// shifts all later output of the same generator.
uint64_t next(rng& r) {
    uint64_t z = (r.state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// A number in [lo, hi], both included.
uint64_t between(rng& r, uint64_t lo, uint64_t hi) {
    // Needs lo <= hi, and not the full 64-bit range, for which the modulus would wrap to 0. With 2
    // and 3 the modulus is 2, so the result is 2 + 0 or 2 + 1.
    return lo + next(r) % (hi - lo + 1);
}

// True with the chance per_mille / 1000.
bool chance(rng& r, unsigned per_mille) {
    // Takes one draw whatever the odds: 0 gives false for any draw, 1000 gives true.
    return next(r) % 1000 < per_mille;
}

// A fraction in [0, 1).
double fraction(rng& r) {
    // The top 53 bits are as many as a double holds exactly, so the largest result is (2^53 - 1) /
    // 2^53, still below 1. write_message relies on that when it takes the logarithm of 1 -
    // fraction.
    return double(next(r) >> 11) / double(1ULL << 53);
}

// N comes from the array type, so a table can grow without a count to update. A changed length or
// order still changes what a given seed produces.
template <typename T, size_t N>
const T& pick(rng& r, const T (&table)[N]) {
    return table[next(r) % N];
}

// The entries start with a lower-case ASCII letter, because text_line makes capitals by clearing
// one bit of the first character.
const char* const words[] = {
    "the",       "of",       "and",       "to",        "a",        "in",      "is",
    "that",      "it",       "for",       "on",        "with",     "as",      "this",
    "be",        "are",      "not",       "but",       "or",       "have",    "from",
    "by",        "at",       "which",     "you",       "one",      "all",     "if",
    "can",       "was",      "there",     "will",      "would",    "what",    "about",
    "when",      "so",       "no",        "my",        "any",      "do",      "some",
    "more",      "just",     "than",      "then",      "only",     "also",    "like",
    "think",     "know",     "really",    "anyone",    "problem",  "version", "system",
    "program",   "file",     "files",     "disk",      "memory",   "driver",  "card",
    "board",     "machine",  "network",   "server",    "mail",     "news",    "message",
    "group",     "article",  "posting",   "reply",     "question", "answer",  "thanks",
    "help",      "please",   "source",    "code",      "compiler", "library", "patch",
    "release",   "bug",      "fix",       "feature",   "manual",   "screen",  "keyboard",
    "modem",     "printer",  "port",      "line",      "buffer",   "speed",   "slow",
    "fast",      "cheap",    "expensive", "price",     "shop",     "sale",    "offer",
    "garden",    "weather",  "train",     "bicycle",   "engine",   "wheel",   "river",
    "mountain",  "island",   "recipe",    "bread",     "cheese",   "coffee",  "tea",
    "music",     "record",   "guitar",    "concert",   "band",     "song",    "film",
    "book",      "author",   "chapter",   "story",     "history",  "century", "king",
    "city",      "village",  "road",      "bridge",    "school",   "student", "teacher",
    "theory",    "proof",    "number",    "function",  "value",    "table",   "list",
    "result",    "test",     "example",   "case",      "point",    "reason",  "idea",
    "opinion",   "argument", "evidence",  "people",    "friend",   "family",  "house",
    "window",    "door",     "room",      "light",     "power",    "battery", "cable",
    "sound",     "noise",    "signal",    "picture",   "colour",   "image",   "format",
    "standard",  "protocol", "address",   "host",      "site",     "archive", "copy",
    "old",       "new",      "good",      "bad",       "better",   "worse",   "same",
    "different", "small",    "large",     "long",      "short",    "early",   "late",
    "simple",    "strange",  "obvious",   "wrong",     "right",    "sure",    "clear",
    "works",     "worked",   "tried",     "found",     "lost",     "bought",  "sold",
    "wrote",     "said",     "says",      "read",      "seen",     "heard",   "used",
    "using",     "running",  "compiled",  "installed", "removed",  "changed", "built",
    "because",   "however",  "although",  "perhaps",   "probably", "usually", "never",
    "always",    "often",    "sometimes", "again",     "still",    "already", "yet",
    "here",      "where",    "why",       "how",       "who",      "whether", "every",
    "each",      "most",     "many",      "few",       "several",  "other",   "another",
    "first",     "second",   "last",      "next",      "previous", "whole",   "half",
    "quite",     "rather",   "very",      "too",       "much",     "little",  "enough",
    "before",    "after",    "during",    "until",     "since",    "while",   "between",
};

// No entry here or in last_names may hold a space: draw_poster finds the last name by the first
// space of the full name.
const char* const first_names[] = {
    "Anna",  "Bernd", "Clara", "Dirk",  "Elin",  "Frank", "Greta", "Hugo",   "Ines",
    "Jonas", "Karin", "Lars",  "Maren", "Nils",  "Olga",  "Peter", "Quirin", "Rita",
    "Sven",  "Tilda", "Ulf",   "Vera",  "Wim",   "Xenia", "Yann",  "Zora",   "Alan",
    "Betty", "Carl",  "Donna", "Ed",    "Fiona", "Glen",  "Holly", "Ian",    "June",
    "Keith", "Linda", "Mark",  "Nora",  "Oscar", "Paula", "Ralph", "Susan",  "Tom",
};

const char* const last_names[] = {
    "Abbot",   "Brenner", "Castell", "Dorn",    "Eckhart", "Falk",    "Gerlach", "Holm",
    "Ilgner",  "Jansen",  "Kessler", "Lind",    "Moser",   "Nagel",   "Ostrow",  "Pfeil",
    "Quandt",  "Rainer",  "Stahl",   "Thiel",   "Ulrich",  "Vogt",    "Wendt",   "Zeller",
    "Ashdown", "Brook",   "Carver",  "Dunmore", "Ellery",  "Fenwick", "Gossard", "Harlow",
    "Ingram",  "Jessop",  "Kimber",  "Lockett", "Marsh",   "Norbury", "Oakes",   "Prowse",
};

const char* const syllables[] = {
    "kel", "mor", "va",  "zin", "tar", "lo",  "ben", "dra", "fen", "gal", "hur", "ix",
    "jor", "kra", "lum", "nes", "ost", "pel", "quo", "ren", "sil", "tum", "ur",  "vex",
    "wal", "yor", "zed", "an",  "bri", "cor", "del", "eth", "for", "gri", "hal", "ima",
};

const char* const top_levels[] = {"comp", "sci",        "rec", "alt", "news", "misc",  "soc",
                                  "talk", "humanities", "de",  "fr",  "uk",   "local", "biz"};

// A word that stands here twice, such as misc or admin, is drawn twice as often.
const char* const group_words[] = {
    "lang",      "os",          "sys",       "arch",       "unix",      "programmer", "admin",
    "misc",      "answers",     "announce",  "questions",  "discuss",   "help",       "software",
    "hardware",  "networks",    "protocols", "security",   "databases", "graphics",   "editors",
    "compilers", "c",           "cplusplus", "fortran",    "lisp",      "pascal",     "perl",
    "math",      "physics",     "chem",      "bio",        "astro",     "space",      "energy",
    "crypt",     "electronics", "models",    "railroad",   "bicycles",  "autos",      "boats",
    "audio",     "music",       "folk",      "jazz",       "classical", "arts",       "books",
    "poetry",    "food",        "cooking",   "recipes",    "drink",     "beer",       "wine",
    "gardens",   "pets",        "cats",      "dogs",       "birds",     "travel",     "europe",
    "asia",      "marketplace", "forsale",   "wanted",     "jobs",      "offered",    "culture",
    "history",   "politics",    "religion",  "philosophy", "sport",     "football",   "chess",
    "games",     "board",       "video",     "puzzles",    "humor",     "fan",        "tv",
    "movies",    "radio",       "amateur",   "weather",    "misc",      "test",       "config",
    "groups",    "admin",       "policy",    "binaries",   "sources",   "d",          "hackers",
};

const char* const organizations[] = {
    "University of Kelmora, Department of Physics",
    "Tarvalo Computing Centre",
    "Brennstadt Technical College",
    "Private site, running on an old 386",
    "Fenwick & Dorn Consulting",
    "Institute for Applied Zintar Studies",
    "Lumnes Public Access Unix",
    "none to speak of",
    "Harlow Regional Library Network",
    "The Ostrow Group",
    "Vexwal Cooperative, Inc.",
    "Rencor Data Systems",
};

// These are whole header lines, name included, since write_message puts them out as they are.
const char* const newsreaders[] = {
    "X-Newsreader: Tallowread [version 1.2 PL2]",
    "X-Newsreader: quillread 4.0-test58 (13 May 97)",
    "X-Newsreader: Quillpost 2.11 for Windows",
    "X-Newsreader: slurp-and-read 0.97",
    "X-Mailer: Feathermail 3.01",
    "X-Newsreader: Harbour News 2.1.1",
};

const char* const tlds[] = {"com", "edu", "org", "net", "de", "uk", "fr", "se"};

void append_word(std::string& out, rng& r) {
    out += pick(r, words);
}

// An invented name of two or three syllables.
std::string made_up_name(rng& r) {
    // The length is drawn first, then one syllable per round. Syllables may repeat, and so may
    // whole names; callers that need distinct ones check for themselves.
    std::string s;
    int n = int(between(r, 2, 3));
    for (int i = 0; i < n; ++i) s += pick(r, syllables);
    return s;
}

// The name and the domain are drawn in separate statements, which fixes the order of the draws.
std::string host_name(rng& r) {
    std::string s = made_up_name(r);
    s += '.';
    s += pick(r, tlds);
    return s;
}

// The groups the messages post to, and the share of them the active file leaves out.
struct group_world {
    // The two vectors run in parallel: in_active[i] tells whether the active file lists used[i],
    // so both must grow together.
    std::vector<std::string> used;
    std::vector<bool> in_active;
};

// A top level and one to three further parts, about one part in eight invented; a depth of 2 may
// give comp.lang.perl. The same name can come up again, so make_world and make_active filter
// repeats through a set.
std::string group_name(rng& r) {
    std::string s = pick(r, top_levels);
    int depth = int(between(r, 1, 3));
    for (int i = 0; i < depth; ++i) {
        s += '.';
        if (chance(r, 120))
            s += made_up_name(r);
        else
            s += pick(r, group_words);
    }
    return s;
}

// Both modes build the same world from the seed, so the active file matches the news files.
group_world make_world(uint64_t seed) {
    // The changed seed gives the world a stream apart from that of the messages, which starts at
    // the seed itself. make_active can thus rebuild the world without drawing a single message.
    rng r{seed ^ 0x6a09e667f3bcc908ULL};
    group_world w;
    std::unordered_set<std::string> seen;
    // Counts distinct names only; a repeated name is dropped and another one drawn.
    while (w.used.size() < 3000) {
        std::string g = group_name(r);
        if (seen.insert(g).second) {
            // The draw for in_active is taken only for a name that is kept, directly after it, so
            // the two vectors stay the same length.
            w.used.push_back(g);
            // Most used groups are known; about one in thirty is new to the server.
            w.in_active.push_back(!chance(r, 33));
        }
    }
    return w;
}

// Popular groups get most of the traffic.
const std::string& draw_group(rng& r, const group_world& w) {
    // Cubing u pushes the index towards 0. With 3,000 groups, u = 0.5 gives index 375, so half of
    // the draws fall on the first 375 groups, and a tenth of them (u below 0.1) on the first
    // three.
    double u = fraction(r);
    size_t i = size_t(double(w.used.size()) * u * u * u);
    // The clamp keeps the index valid should the product round up to the size. The world must not
    // be empty, or size() - 1 would wrap.
    return w.used[std::min(i, w.used.size() - 1)];
}

struct poster {
    std::string name;
    std::string address;
};

poster draw_poster(rng& r) {
    poster p;
    p.name = std::string(pick(r, first_names)) + " " + pick(r, last_names);
    // The initial and the last name: "Anna Holm" gives "AHolm", which the next line turns into
    // "aholm".
    std::string user = p.name.substr(0, 1) + p.name.substr(p.name.find(' ') + 1);
    // Setting bit 0x20 lowers ASCII letters only, which is enough because the names hold nothing
    // else. The number is appended afterwards.
    for (char& c : user) c = char(c | 0x20);
    if (chance(r, 300)) user += std::to_string(between(r, 1, 99));
    p.address =
        user + "@" + (chance(r, 400) ? made_up_name(r) + "." : std::string()) + host_name(r);
    return p;
}

// Text of about `width` characters, words only.
std::string text_line(rng& r, size_t width, bool capital) {
    // Words are added until the width is reached, so a line can run over by the end of its last
    // word and its punctuation. A width of 0 gives an empty string without any draw.
    std::string s;
    while (s.size() < width) {
        if (!s.empty()) s += ' ';
        size_t start = s.size();
        append_word(s, r);
        // Only the first word of the line is meant here; words after a full stop get their capital
        // further down. Clearing bit 0x20 turns 'a' (0x61) into 'A' (0x41).
        if (capital && start == 0) s[0] = char(s[0] & ~0x20);
        if (chance(r, 60)) s += ',';
        if (chance(r, 40)) {
            // A full stop takes the place of a comma just added, so the two do not stand together.
            if (s.back() == ',') s.pop_back();
            s += '.';
            // The sentence goes on only if the line has room left; otherwise it ends with the full
            // stop. The capital does not depend on the parameter, which governs the start of the
            // line alone.
            if (s.size() < width) {
                s += ' ';
                size_t at = s.size();
                append_word(s, r);
                s[at] = char(s[at] & ~0x20);
            }
        }
    }
    return s;
}

const char* const weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days stop at 28 so that each month has them. The weekday is drawn on its own and need not fit
// the date. The zone is GMT in 60% of cases and each of the two offsets in 20%.
std::string date_value(rng& r) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %d %02d:%02d:%02d %s", pick(r, weekdays),
                  int(between(r, 1, 28)), pick(r, months), int(between(r, 1994, 1999)),
                  int(between(r, 0, 23)), int(between(r, 0, 59)), int(between(r, 0, 59)),
                  chance(r, 600) ? "GMT" : (chance(r, 500) ? "+0100" : "-0500"));
    return buf;
}

// make_news and make_small set the first four fields by position, so their order matters.
struct news_state {
    rng r;
    // Held by reference: the world must outlive this state.
    const group_world& world;
    std::vector<std::string> recent_ids;  // earlier message IDs, for References
    // Must be filled before the first message, which picks its hops from it by remainder. The
    // first entry serves as the storing server in the Xref and X- lines.
    std::vector<std::string> servers;
    // Goes into each message ID, so two IDs of a run differ even if their random parts are equal.
    uint64_t serial = 0;
    // One counter for all groups together, raised before use, so the first number given out is
    // 1001.
    uint64_t article_number = 1000;
    bool short_bodies = false;  // bodies of 7 to 12 lines
};

// The mask keeps 40 bits, at most 10 hex digits, so the buffer has ample room for the serial
// number and the longest host name.
std::string message_id(news_state& s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "<%llx.%llu@%s>", (unsigned long long)(next(s.r) & 0xffffffffff),
                  (unsigned long long)++s.serial, host_name(s.r).c_str());
    return buf;
}

void add(std::string& out, std::string_view line) {
    out += line;
    out += '\n';
}

// One message: its header, an empty line, its body, and the empty line that parts it from the next.
void write_message(news_state& s, std::string& out) {
    // Appends to out without clearing it, so a caller can gather many messages in one string. All
    // draws come from the state's generator, which makes each message depend on those before it.
    rng& r = s.r;
    poster from = draw_poster(r);
    // The first message of a run cannot be a reply, as there is no earlier ID to refer to; in that
    // case no draw is taken.
    bool reply = !s.recent_ids.empty() && chance(r, 450);

    std::vector<std::string> groups;
    // One group in 75% of messages, two in 17.5% and three in 7.5%.
    int group_count = chance(r, 750) ? 1 : (chance(r, 700) ? 2 : 3);
    // A group already chosen is drawn again, so none appears twice in the Newsgroups and Xref
    // lines.
    while (int(groups.size()) < group_count) {
        const std::string& g = draw_group(r, s.world);
        if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
    }

    // The body first, for its line count.
    std::vector<std::string> body;
    // Exponentially spread lengths, many short and few long, between 5 and 200. A fraction of 0.5
    // gives 35 * 0.693 = 24, so 29 lines; the cap of 195 cuts the long tail.
    size_t target = 5 + std::min<size_t>(195, size_t(-35.0 * std::log(1.0 - fraction(r))));
    // Folds the drawn target into 7 to 12: 29 becomes 7 + 5 = 12. The draw above is taken either
    // way.
    if (s.short_bodies) target = 7 + target % 6;
    if (reply) {
        std::string who = chance(r, 500) ? from.name : draw_poster(r).name;
        if (chance(r, 500))
            body.push_back("In article " + s.recent_ids[next(r) % s.recent_ids.size()] + ", " +
                           who + " wrote:");
        else
            body.push_back(who + " wrote:");
        // Quoting stops at the target, but the empty line after it is added regardless. A target
        // of 5 can thus hold the "wrote:" line, four quoted lines and a sixth, empty one.
        size_t quoted = between(r, 1, 12);
        for (size_t i = 0; i < quoted && body.size() < target; ++i)
            body.push_back((chance(r, 250) ? ">> " : "> ") +
                           text_line(r, between(r, 30, 70), i == 0));
        body.push_back("");
    }
    size_t sig_lines = chance(r, 600) ? between(r, 1, 3) : 0;
    // The separator line counts too, hence the + 1. A signature takes at most 4 lines and the
    // target is at least 5, so the unsigned subtraction cannot wrap. If the quote already fills
    // the room, the loop below adds nothing.
    size_t room = target - (sig_lines ? sig_lines + 1 : 0);
    while (body.size() < room) {
        size_t para = between(r, 2, 9);
        // The room is checked before each line, and again before the parting line, so the loop
        // ends at exactly that many lines even in mid-paragraph.
        for (size_t i = 0; i < para && body.size() < room; ++i) {
            std::string line = text_line(r, between(r, 35, 72), i == 0);
            if (chance(r, 20)) line.append(between(r, 1, 6), ' ');  // trailing blanks
            if (chance(r, 2)) {
                // The odd long line: a paragraph never wrapped, or a long path.
                while (line.size() < 256) line += ' ' + text_line(r, 60, false);
                // A width of 0 adds just the blank, so a long line may also end in one.
                line += ' ' + text_line(r, between(r, 0, 300), false);
            }
            // The tab goes on last and does not count towards the width drawn for the line.
            if (chance(r, 15)) line = "\t" + line;
            body.push_back(std::move(line));
        }
        // A few of the parting lines hold three blanks: they look empty but are not.
        if (body.size() < room) body.push_back(chance(r, 30) ? "   " : "");
    }
    if (sig_lines) {
        body.push_back("-- ");  // the usual separator, with its trailing blank
        body.push_back(from.name + "   " + from.address);
        // Starts at 1 because the line with name and address is the first of the sig_lines.
        for (size_t i = 1; i < sig_lines; ++i)
            body.push_back(text_line(r, between(r, 20, 60), true));
    }

    // The ID joins recent_ids only at the end of this method, so a message cannot quote or refer
    // to itself.
    std::string id = message_id(s);
    std::string path;
    int hops = int(between(r, 2, 6));
    // Hops are joined by "!" and drawn independently, so a server may come up more than once.
    for (int i = 0; i < hops; ++i) path += (i ? "!" : "") + s.servers[next(r) % s.servers.size()];
    path += "!not-for-mail";
    add(out, "Path: " + path);
    if (chance(r, 500))
        add(out, "From: " + from.address + " (" + from.name + ")");
    else
        add(out, "From: " + from.name + " <" + from.address + ">");
    std::string ng = "Newsgroups: ";
    for (size_t i = 0; i < groups.size(); ++i) ng += (i ? "," : "") + groups[i];
    add(out, ng);
    std::string subject = text_line(r, between(r, 12, 50), true);
    add(out, std::string("Subject: ") + (reply ? "Re: " : "") + subject);
    add(out, "Date: " + date_value(r));
    add(out, std::string("Organization: ") + pick(r, organizations));
    // Counts the body alone, without the empty line that closes the message. This is why the body
    // is built before the header.
    add(out, "Lines: " + std::to_string(body.size()));
    add(out, "Message-ID: " + id);
    if (reply) {
        std::string refs = "References:";
        // A reply implies at least one recent ID, so the upper bound is not below 1. With three
        // IDs known, one to three are drawn, possibly the same one twice.
        size_t n = between(r, 1, std::min<size_t>(5, s.recent_ids.size()));
        for (size_t i = 0; i < n; ++i) refs += " " + s.recent_ids[next(r) % s.recent_ids.size()];
        add(out, refs);
    }
    if (chance(r, 600)) add(out, "NNTP-Posting-Host: " + made_up_name(r) + "." + host_name(r));
    if (chance(r, 500)) add(out, pick(r, newsreaders));
    if (chance(r, 300)) {
        add(out, "X-Trace: " + s.servers[0] + " " +
                     std::to_string(between(r, 800000000, 940000000)) + " " +
                     std::to_string(between(r, 1000, 99999)));
        add(out, "X-Complaints-To: usenet@" + s.servers[0]);
    }
    if (chance(r, 80)) add(out, "X-No-Archive: yes");
    if (chance(r, 200)) add(out, "Mime-Version: 1.0");
    std::string xref = "Xref: " + s.servers[0];
    // Each group gets the next number: a first message in two groups ends in ":1001" and ":1002".
    for (const std::string& g : groups) xref += " " + g + ":" + std::to_string(++s.article_number);
    add(out, xref);
    // This empty line ends the header; the body must follow it directly.
    add(out, "");
    for (const std::string& line : body) add(out, line);
    add(out, "");

    // Grows to 64 IDs, then overwrites a random slot, so references mostly point to fairly recent
    // messages and memory stays bounded. The 64 here and the one in the remainder must stay equal.
    if (s.recent_ids.size() < 64)
        s.recent_ids.push_back(id);
    else
        s.recent_ids[next(r) % 64] = id;
}

bool write_file(const std::string& name, const std::string& data) {
    // Binary mode keeps the LF line ends as they are on any platform. An existing file of that
    // name is replaced.
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts as well, since buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// Reports errno, so call it before anything else can change that. The 1 it returns is passed on as
// the exit status.
int fail(const std::string& what) {
    std::fprintf(stderr, "gen: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

// Where the drawn news files go: each to a file of its own, or with `parts` set, their bytes one
// after the other into that many files of about equal size, each cut after the message that
// reaches its share. Both forms hold the same bytes in the same order.
struct news_output {
    // make_news fills these fields by position; keep the order in step with it.
    std::string dir;
    uint64_t bytes = 0;   // the size asked for, which sets each part's share
    uint64_t parts = 0;   // 0: a file for each drawn news file
    uint64_t files = 0;   // files written so far
    uint64_t passed = 0;  // bytes handed to the parts so far
    std::string part;     // the part being filled
};

// The counter goes up first, so names start at news0001.txt; four digits are a minimum and larger
// numbers are not cut. Failure is reported here, so callers only pass it on.
bool write_numbered(news_output& out, const std::string& data) {
    char name[32];
    std::snprintf(name, sizeof name, "/news%04llu.txt", (unsigned long long)++out.files);
    if (write_file(out.dir + name, data)) return true;
    fail(out.dir + name);
    return false;
}

// One drawn news file, whose messages end at the offsets `ends`.
bool put_news_file(news_output& out, const std::string& data, const std::vector<size_t>& ends) {
    if (out.parts == 0) return write_numbered(out, data);
    // The first piece starts at 0, so a line standing before the first message goes along with
    // that message.
    size_t from = 0;
    for (size_t end : ends) {
        out.part.append(data, from, end - from);
        out.passed += end - from;
        from = end;
        // The limit is counted from the start of the run, so what one part runs over does not add
        // up in the next. For 1,000 bytes in 4 parts the cuts fall once 250, 500 and 750 bytes
        // have passed.
        uint64_t share = out.bytes / out.parts * (out.files + 1);
        // The last part is not cut here, which keeps the number of files from exceeding the parts
        // asked for.
        if (out.files + 1 < out.parts && out.passed >= share) {
            if (!write_numbered(out, out.part)) return false;
            out.part.clear();
        }
    }
    // Bytes not yet written stay in out.part for the next call, so finish_news has to follow the
    // last one.
    return true;
}

// The last part takes whatever is left.
bool finish_news(news_output& out) {
    // Nothing is written if the last cut left no bytes, so there may be fewer files than parts,
    // for instance when there are fewer messages than parts.
    return out.parts == 0 || out.part.empty() || write_numbered(out, out.part);
}

int make_news(uint64_t seed, uint64_t bytes, const std::string& dir, uint64_t parts) {
    // A directory that already exists is accepted. Only the last component of the path is created.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return fail(dir);
    group_world world = make_world(seed);
    news_state s{rng{seed}, world, {}, {}};
    // The servers use the first draws of the message stream, before any message is made.
    for (int i = 0; i < 40; ++i) s.servers.push_back("news." + host_name(s.r));
    news_output out{dir, bytes, parts, 0, 0, {}};
    uint64_t written = 0;
    std::string data;
    std::vector<size_t> ends;
    // Zero bytes write no news file. The message count below follows a power curve: a fraction of
    // 0.5 gives 10 * 200^0.5, about 141 messages.
    while (written < bytes) {
        // Ten to 2,000 messages, small files more often than large ones.
        uint64_t count = uint64_t(10.0 * std::pow(200.0, fraction(s.r)));
        // Clearing keeps the memory already allocated, so later rounds can reuse it.
        data.clear();
        ends.clear();
        if (chance(s.r, 100))
            add(data, "Saved articles from " + std::string(draw_group(s.r, world)) + ":");
        // Past ten messages the loop also stops when the total is reached. The last news file
        // therefore has at least ten messages and the run may end somewhat above the bytes asked
        // for.
        for (uint64_t m = 0; m < count && (m < 10 || written + data.size() < bytes); ++m) {
            write_message(s, data);
            ends.push_back(data.size());
        }
        // Taking the data draws nothing from the generator, so the messages are the same with and
        // without parts.
        if (!put_news_file(out, data, ends)) return 1;
        written += data.size();
    }
    return finish_news(out) ? 0 : 1;
}

int make_small(uint64_t seed, uint64_t count, const std::string& dir) {
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return fail(dir);
    group_world world = make_world(seed);
    news_state s{rng{seed}, world, {}, {}};
    // Must be set before the first message, or that one would get a body of ordinary length.
    s.short_bodies = true;
    for (int i = 0; i < 40; ++i) s.servers.push_back("news." + host_name(s.r));
    std::string data;
    // One state serves all files, so IDs stay distinct across them and a reply may refer to a
    // message in an earlier file.
    for (uint64_t file = 1; file <= count; ++file) {
        data.clear();
        write_message(s, data);
        char name[32];
        std::snprintf(name, sizeof name, "/small%06llu.txt", (unsigned long long)file);
        if (!write_file(dir + name, data)) return fail(dir + name);
    }
    return 0;
}

int make_active(uint64_t seed, uint64_t count, const std::string& file) {
    group_world world = make_world(seed);
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < world.used.size(); ++i)
        if (world.in_active[i] && seen.insert(world.used[i]).second) names.push_back(world.used[i]);
    // A count below the number of known groups keeps the first of them, which are the ones
    // draw_group favours.
    if (names.size() > count) names.resize(count);
    // A third stream, apart from those of the world and the messages.
    rng r{seed ^ 0xbb67ae8584caa73bULL};
    while (names.size() < count) {
        std::string g = group_name(r);
        // The extra invented part in about half of the names widens the choice, so that a large
        // count still finds new names. A name already listed is skipped and another drawn.
        if (chance(r, 500)) g += "." + made_up_name(r);
        if (seen.insert(g).second) names.push_back(g);
    }
    // A server's active file is in the order the groups were created, not sorted.
    for (size_t i = names.size(); i > 1; --i) std::swap(names[i - 1], names[next(r) % i]);
    std::string data;
    char buf[64];
    for (const std::string& g : names) {
        uint64_t low = between(r, 1, 400000);
        // Built upwards from low, so high is not below it; the two may be equal.
        uint64_t high = low + between(r, 0, 60000);
        const char* flag = chance(r, 900) ? "y" : (chance(r, 600) ? "m" : "n");
        // High comes before low, both padded to ten digits: 1200 and 1250 give " 0000001250
        // 0000001200 y". The name is added separately, so its length does not matter to the
        // buffer.
        std::snprintf(buf, sizeof buf, " %010llu %010llu %s\n", (unsigned long long)high,
                      (unsigned long long)low, flag);
        data += g;
        data += buf;
    }
    if (!write_file(file, data)) return fail(file);
    return 0;
}

// Returns 2, so a wrong call can be told from a failed write, which gives 1.
int usage() {
    std::fprintf(stderr,
                 "usage: gen news SEED BYTES DIR [PARTS]\n"
                 "       gen small SEED COUNT DIR\n"
                 "       gen active SEED COUNT FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    // Ensures that argv[2] to argv[4] exist before they are read; a sixth argument is accepted for
    // news alone.
    if (argc != 5 && !(argc == 6 && mode == "news")) return usage();
    char* end = nullptr;
    uint64_t seed = std::strtoull(argv[2], &end, 10);
    // Anything after the digits, as in "12x", is refused rather than ignored.
    if (*end) return usage();
    uint64_t amount = std::strtoull(argv[3], &end, 10);
    if (*end) return usage();
    uint64_t parts = 0;
    if (argc == 6) {
        parts = std::strtoull(argv[5], &end, 10);
        // An explicit 0 is refused because 0 stands for "no parts given" inside the program.
        if (*end || parts == 0) return usage();
    }
    if (mode == "news") return make_news(seed, amount, argv[4], parts);
    if (mode == "small") return make_small(seed, amount, argv[4]);
    if (mode == "active") return make_active(seed, amount, argv[4]);
    return usage();
}
