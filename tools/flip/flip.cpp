// The line-end conversion and the safe rewrite of FLIP.EXE.
#include "flip/flip.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/cleanup.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

constexpr std::size_t block_size = 256 * 1024;

// The offset within the block of the first byte that the conversion changes,
// or `length` when it changes none.
std::size_t first_change(flip_direction direction, const char* in, std::size_t length,
                         char previous, bool held_cr) {
    if (direction == flip_direction::to_crlf) {
        for (const char* p = in; (p = static_cast<const char*>(std::memchr(p, '\n', in + length - p)));
             ++p) {
            char before = p == in ? previous : p[-1];
            if (before != '\r') return static_cast<std::size_t>(p - in);
        }
        return length;
    }
    if (held_cr && length > 0 && in[0] == '\n') return 0;
    for (const char* p = in; (p = static_cast<const char*>(std::memchr(p, '\r', in + length - p)));
         ++p) {
        if (p + 1 < in + length && p[1] == '\n') return static_cast<std::size_t>(p - in);
    }
    return length;
}

struct rewrite {
    std::string temp_name;
    int out = -1;
    int error = 0;
    std::unique_ptr<char[]> buffer{new char[2 * block_size]};
};

bool fail(rewrite& r, std::string& message, const std::string& what) {
    message = what + " (" + platform::error_text(r.error) + ")";
    return false;
}

void abandon(rewrite& r) {
    int ignored = 0;
    if (r.out >= 0) platform::close_handle(r.out, ignored);
    r.out = -1;
    if (!r.temp_name.empty()) platform::remove_file(r.temp_name, ignored);
    platform::set_cleanup_file("");
    r.temp_name.clear();
}

// Creates the new file and copies the unchanged first `prefix` bytes to it.
bool start_rewrite(rewrite& r, const std::string& name, int in, std::int64_t prefix,
                   std::string& message) {
    for (int attempt = 0; r.out < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".flip%d-%d", platform::process_id(), attempt);
        r.temp_name = name + suffix;
        platform::set_cleanup_file(r.temp_name);
        r.out = platform::create_private_file(r.temp_name, r.error);
        if (r.out < 0 && (r.error != EEXIST || attempt > 100)) {
            r.temp_name.clear();
            platform::set_cleanup_file("");
            return fail(r, message, "cannot create a new file beside it");
        }
    }
    for (std::int64_t done = 0; done < prefix;) {
        std::size_t want = static_cast<std::size_t>(
            prefix - done < static_cast<std::int64_t>(block_size) ? prefix - done : block_size);
        long n = platform::read_bytes_at(in, r.buffer.get(), want, done, r.error);
        if (n <= 0) return fail(r, message, "cannot read it");
        if (!platform::write_bytes(r.out, r.buffer.get(), static_cast<std::size_t>(n), r.error))
            return fail(r, message, "cannot write the new file");
        done += n;
    }
    return true;
}

bool finish_rewrite(rewrite& r, const std::string& name, const platform::file_status& status,
                    std::string& message) {
    if (!platform::copy_attributes(r.out, status, r.error))
        return fail(r, message, "cannot give the new file the old one's permissions");
    int handle = r.out;
    r.out = -1;
    if (!platform::close_handle(handle, r.error)) return fail(r, message, "cannot write the new file");
    if (!platform::rename_file(r.temp_name, name, r.error))
        return fail(r, message, "cannot replace it");
    platform::set_cleanup_file("");
    r.temp_name.clear();
    return true;
}

// Reads and converts the whole file; false on a failure or a NUL byte
// (`binary` then tells which).
bool convert_handle(int in, const std::string& name, flip_direction direction,
                    const platform::file_status& status, rewrite& r, bool& changed, bool& binary,
                    std::string& message) {
    std::unique_ptr<char[]> block(new char[block_size]);
    char previous = 0;
    bool held_cr = false;
    std::int64_t offset = 0;
    for (;;) {
        long n = platform::read_bytes(in, block.get(), block_size, r.error);
        if (n < 0) return fail(r, message, "cannot read it");
        if (n == 0) break;
        std::size_t length = static_cast<std::size_t>(n);
        if (std::memchr(block.get(), 0, length)) {
            binary = true;
            return false;
        }
        if (r.out < 0) {
            std::size_t at = first_change(direction, block.get(), length, previous, held_cr);
            if (at == length) {
                // Nothing changes yet: keep only what the next block needs.
                previous = block[length - 1];
                held_cr = direction == flip_direction::to_lf && previous == '\r';
                offset += n;
                continue;
            }
            // The held CR of the block before is written by the conversion.
            std::int64_t prefix = offset - (held_cr ? 1 : 0);
            if (!start_rewrite(r, name, in, prefix, message)) return false;
            changed = true;
        }
        std::size_t out_length =
            convert_block(direction, block.get(), length, r.buffer.get(), previous, held_cr);
        if (!platform::write_bytes(r.out, r.buffer.get(), out_length, r.error))
            return fail(r, message, "cannot write the new file");
        offset += n;
    }
    if (r.out < 0) return true;
    if (held_cr && !platform::write_bytes(r.out, "\r", 1, r.error))
        return fail(r, message, "cannot write the new file");
    return finish_rewrite(r, name, status, message);
}

}  // namespace

std::size_t convert_block(flip_direction direction, const char* in, std::size_t length, char* out,
                          char& previous, bool& held_cr) {
    char* o = out;
    if (direction == flip_direction::to_crlf) {
        const char* p = in;
        const char* end = in + length;
        while (p < end) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
            const char* stop = lf ? lf : end;
            std::memcpy(o, p, stop - p);
            o += stop - p;
            if (!lf) break;
            char before = lf == in ? previous : lf[-1];
            if (before != '\r') *o++ = '\r';
            *o++ = '\n';
            p = lf + 1;
        }
        if (length > 0) previous = in[length - 1];
        return static_cast<std::size_t>(o - out);
    }
    const char* p = in;
    const char* end = in + length;
    if (held_cr) {
        if (p < end && *p != '\n') *o++ = '\r';
        if (p < end) held_cr = false;
    }
    while (p < end) {
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', end - p));
        const char* stop = cr ? cr : end;
        std::memcpy(o, p, stop - p);
        o += stop - p;
        if (!cr) break;
        if (cr + 1 == end) {
            held_cr = true;  // the next block decides
        } else if (cr[1] != '\n') {
            *o++ = '\r';
        }
        p = cr + 1;
    }
    if (length > 0) previous = in[length - 1];
    return static_cast<std::size_t>(o - out);
}

flip_outcome flip_file(const std::string& name, flip_direction direction, std::string& message) {
    rewrite r;
    int in = platform::open_for_reading(name, r.error);
    if (in < 0) {
        fail(r, message, "cannot open it");
        return flip_outcome::failed;
    }
    platform::file_status status;
    if (!platform::status_of_handle(in, status, r.error)) {
        fail(r, message, "cannot read it");
        int ignored = 0;
        platform::close_handle(in, ignored);
        return flip_outcome::failed;
    }
    bool changed = false, binary = false;
    bool ok = convert_handle(in, name, direction, status, r, changed, binary, message);
    int ignored = 0;
    platform::close_handle(in, ignored);
    if (!ok) {
        abandon(r);
        return binary ? flip_outcome::binary : flip_outcome::failed;
    }
    return changed ? flip_outcome::converted : flip_outcome::unchanged;
}

int flip_main(int argc, char** argv) {
    if (argc < 3 || argv[1][0] != '-' || (argv[1][1] != 'm' && argv[1][1] != 'u')) {
        std::fprintf(stderr, "usage: FLIP.EXE -m|-u MASK...\n"
                             "  -m  give every line a CR LF end\n"
                             "  -u  turn every CR LF into LF\n");
        return 2;
    }
    flip_direction direction = argv[1][1] == 'm' ? flip_direction::to_crlf : flip_direction::to_lf;
    platform::install_cleanup_handlers();
    int exit_code = 0;
    for (int i = 2; i < argc; ++i) {
        for (const platform::scan_entry& entry : platform::scan_directory(argv[i])) {
            std::string message;
            flip_outcome outcome = flip_file(entry.name, direction, message);
            if (outcome == flip_outcome::binary) {
                std::fprintf(stderr, "FLIP.EXE: %s: binary file (NUL byte), left alone\n",
                             entry.name.c_str());
            } else if (outcome == flip_outcome::failed) {
                std::fprintf(stderr, "FLIP.EXE: %s: %s; the file is left as it was\n",
                             entry.name.c_str(), message.c_str());
                exit_code = 1;
            }
        }
    }
    return exit_code;
}
