// Console output and input through the terminal of the platform layer.
#include "runtime/console.h"

#include "platform/keys.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace {

constexpr std::size_t editor_limit = 126;
// Held text beyond this is written out at once.
constexpr std::size_t held_limit = 4096;

void flush_open_files(console& con) {
    for (line_file* f : con.open_files) flush_file(*f);
}

// Lines end in CR LF on a terminal, as the console always wrote them, and in
// LF alone in a file or pipe. A CR the texts hold is escaped, so every CR
// before an LF is a line end.
void write_stream(platform::output_stream stream, std::string_view text) {
    if (platform::stream_is_terminal(stream)) {
        platform::stream_write(stream, text.data(), text.size());
        return;
    }
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') lf += text[i];
    platform::stream_write(stream, lf.data(), lf.size());
}

// A fault goes to standard error, and so does the rest of its line. Where
// standard output is another file, a line begun there ends there, and is
// written whole on standard error, so that each stream holds whole lines.
void show_fault(console& con, std::string_view text) {
    std::string line;
    if (!con.line_on_err && !con.line_start.empty() && !platform::streams_are_one()) {
        con.held += "\r\n";
        line = con.line_start;
    }
    console_show_held(con);
    line.append(text);
    write_stream(platform::output_stream::err, line);
    con.line_start.clear();
    if (!text.empty()) con.line_on_err = text.back() != '\n';
}

void show(console& con, std::string_view text, bool fault = false) {
    if (con.output_sink) {
        con.output_sink->append(text);
        return;
    }
    if (fault || con.line_on_err) {
        show_fault(con, text);
        return;
    }
    con.held.append(text);
    std::size_t end = text.rfind('\n');
    if (end == std::string_view::npos)
        con.line_start.append(text);
    else
        con.line_start.assign(text.substr(end + 1));
    if ((!text.empty() && text.back() != '\n') || con.held.size() >= held_limit)
        console_show_held(con);
}

}  // namespace

void console_show_held(console& con) {
    if (con.held.empty()) return;
    write_stream(platform::output_stream::out, con.held);
    con.held.clear();
}

void start_console(console& con) {
    con.pending_key = -1;
    platform::open_terminal();
    platform::install_signal_handlers();
    if (platform::terminal_in_foreground()) platform::terminal_key_mode();
}

void console_expect_keys(console&) {
    platform::terminal_key_mode();
}

void leave_run(console& con) {
    if (!con.way_out || con.leaving) return;
    con.leaving = true;
    std::function<void()> way_out = std::move(con.way_out);
    con.way_out = nullptr;
    // The way out gives the files their line ends back; a break meanwhile
    // waits for its end, and says so.
    platform::announce_breaks(
        "\r\nThe run is converting the files back and cannot be stopped; it ends when that "
        "is done.\r\n");
    way_out();
    platform::announce_breaks(nullptr);
    con.leaving = false;
}

void show_closing_line(console& con) {
    if (!con.closing_line) return;
    std::function<std::string()> closing_line = std::move(con.closing_line);
    con.closing_line = nullptr;
    console_write_line(con, closing_line());
}

void break_check(console& con) {
    if (con.leaving) return;
    int sig = platform::take_break();
    if (sig == 0) return;
    leave_run(con);
    platform::terminal_discard_input();
    con.pending_key = -1;
    // Ctrl-C shows as the terminal echoes it; another signal, which nobody
    // typed here, says what ended the run.
    show(con, platform::is_break_key(sig)
                  ? std::string("^C\r\n")
                  : "The run was ended by " + platform::signal_name(sig) + ".\r\n");
    show_closing_line(con);
    end_run(con, exit_signalled + sig);
}

namespace {

// The line editor's own echo, which holds its control characters on purpose.
void write_raw(console& con, std::string_view text, bool fault = false) {
    show(con, text, fault);
    break_check(con);
}

}  // namespace

// Names in the texts may hold any byte; none reaches the terminal as a
// control character.
void console_write_text(console& con, std::string_view text) {
    write_raw(con, platform::shown_text(text));
}

void console_write_line(console& con, std::string_view text) {
    write_raw(con, platform::shown_text(text) + "\r\n");
}

void console_fault_text(console& con, std::string_view text) {
    write_raw(con, platform::shown_text(text), true);
}

void console_fault_line(console& con, std::string_view text) {
    write_raw(con, platform::shown_text(text) + "\r\n", true);
}

// Standard error takes a question as it takes a fault: what stands on
// standard output's line ends there first.
void console_ask_text(console& con, std::string_view text) {
    console_fault_text(con, text);
}

void console_ask_line(console& con, std::string_view text) {
    console_fault_line(con, text);
}

unsigned char read_key(console& con) {
    if (con.pending_key >= 0) {
        unsigned char code = static_cast<unsigned char>(con.pending_key);
        con.pending_key = -1;
        break_check(con);
        return code;
    }
    console_show_held(con);
    int second = -1;
    int code = platform::terminal_read_key(second);
    break_check(con);
    if (code == platform::key_break) code = platform::key_ctrl_c;  // the check did not see it
    if (code == platform::key_input_end) code = platform::key_enter;
    if (second >= 0) con.pending_key = second;
    return static_cast<unsigned char>(code);
}

namespace {

// The first line of standard input that is no terminal, shown as an answer
// typed would be.
bool read_piped_line(console& con, short_string& answer) {
    char buffer[editor_limit];
    std::size_t length = 0;
    console_show_held(con);
    bool answered = platform::fallback_read_line(buffer, editor_limit, length);
    break_check(con);
    std::string_view line(buffer, length);
    console_write_line(con, line);
    answer = short_string(line);
    return answered;
}

// The line being typed: what stands on it now, and every character it ever
// held, by position, for the keys that bring erased ones back.
struct edited_line {
    std::string line;
    std::string reached;
};

void erase_last(edited_line& e, std::string& shown) {
    if (e.line.empty()) return;
    e.line.pop_back();
    shown += "\b \b";
}

void type_character(edited_line& e, char c, std::string& shown) {
    if (e.line.size() >= editor_limit) return;
    e.line.push_back(c);
    if (e.reached.size() < e.line.size())
        e.reached.push_back(c);
    else
        e.reached[e.line.size() - 1] = c;
    shown.push_back(c);
}

// The next character the line held before it was erased comes back.
bool bring_back_one(edited_line& e, std::string& shown) {
    if (e.reached.size() <= e.line.size()) return false;
    e.line.push_back(e.reached[e.line.size()]);
    shown.push_back(e.line.back());
    return true;
}

// What a key other than Enter does to the line, and the echo it gives.
void edit_line(edited_line& e, unsigned char key, std::string& shown) {
    if (key >= 32) {
        type_character(e, static_cast<char>(key), shown);
    } else if (key == platform::key_backspace || key == platform::key_ctrl_s) {
        erase_last(e, shown);
    } else if (key == platform::key_escape || key == platform::key_ctrl_a) {
        while (!e.line.empty()) erase_last(e, shown);
    } else if (key == platform::key_ctrl_d) {
        bring_back_one(e, shown);
    } else if (key == platform::key_ctrl_f) {
        while (bring_back_one(e, shown)) {
        }
    }
}

}  // namespace

bool console_read_line(console& con, short_string& answer) {
    if (!platform::input_is_terminal()) return read_piped_line(con, answer);
    edited_line e;
    for (;;) {
        unsigned char key = read_key(con);
        if (key == platform::key_extended) {
            read_key(con);  // the scan code: cursor and function keys do nothing here
            continue;
        }
        if (key == platform::key_enter) {
            platform::terminal_normal_mode();
            write_raw(con, "\r\n");
            answer = short_string(e.line);
            return true;
        }
        std::string shown;
        edit_line(e, key, shown);
        if (!shown.empty()) write_raw(con, shown);
    }
}

void fatal_stop(console& con, std::string_view message, std::string_view advice) {
    flush_open_files(con);
    console_expect_keys(con);
    // The names joined into a message can be long on this system; the
    // message is shown whole.
    console_fault_line(con, message);
    if (!advice.empty()) console_fault_line(con, advice);
    leave_run(con);
    show_closing_line(con);
    console_ask_text(con, "Press any key");
    // Without a keyboard there is no key to wait for. Either way the line
    // ends, so that the shell's next output starts a line of its own.
    if (platform::input_is_terminal()) read_key(con);
    console_ask_line(con);
    platform::terminal_normal_mode();
    end_run(con, exit_failure);
}

void stop_if_failed(console& con, const line_file& f) {
    if (failed(f)) fatal_stop(con, "Could not " + failure_text(f) + ". Program aborts.");
}

void end_run(console& con, int exit_code) {
    console_show_held(con);
    flush_open_files(con);
    platform::remove_signal_handlers();
    platform::exit_process(exit_code);
}
