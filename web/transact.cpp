#include "web/transact.h"

#include <errno.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "agent/base/format.h"
#include "agent/base/log.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "platform/hooks.h"
#include "web/connection.h"
#include "web/extract.h"
#include "web/shown_text.h"
#include "web/transfer.h"

namespace {

using text_buffer = std::array<char, 256>;
using line_buffer = std::array<char, 2048>;

// Matched without regard to case; blanks after the colon are the value's business.
constexpr char content_length_header[] = "content-length:";
constexpr char transfer_encoding_header[] = "transfer-encoding:";
constexpr char location_header[] = "location:";
constexpr size_t shown_host_length = 64;  // of a host named in a refusal
// A body block at least this large has its pages mapped in one call before it is filled.
constexpr int32_t prefault_bytes = 64 * 1024;

static_assert(reply_limit_bytes == 1048576, "the limit line names 1048576 bytes");

// Holds the body block; released wherever the reading of a body ends.
using body_block = std::unique_ptr<unsigned char[], decltype(&std::free)>;

// True when line begins with prefix (lower case), without regard to the case of A to Z.
bool starts_with_folded(const char* line, const char* prefix) {
    for (; *prefix != '\0'; ++line, ++prefix) {
        if (*line == '\0' || to_lower_ascii(*line) != *prefix)
            return false;
    }
    return true;
}

bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether text begins with a number as leading_number reads one: white space, a sign, a digit.
bool begins_with_number(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (is_space(*p)) ++p;
    if (*p == '+' || *p == '-')
        ++p;
    return is_digit(*p);
}

// The chunk size at the start of line, read as "%x" reads a number: white space, an optional
// sign, an optional 0x or 0X, then hex digits of either case; 0 without digits, so an
// extension after a semicolon and the line end play no part. A size beyond the 32-bit signed
// range comes back saturated (INT32_MAX, or INT32_MIN for a negative one) with *out_of_range
// set, since no such chunk can be held.
int32_t chunk_size_of(const char* line, bool* out_of_range) {
    *out_of_range = false;
    const auto* p = reinterpret_cast<const unsigned char*>(line);
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // "0x" counts as a prefix only when a digit follows; otherwise its 0 is the number.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0)
        p += 2;
    const uint64_t limit = negative ? uint64_t{INT32_MAX} + 1 : uint64_t{INT32_MAX};
    uint64_t value = 0;
    for (int digit = hex_value(*p); digit >= 0; digit = hex_value(*++p)) {
        value = value * 16 + uint64_t(digit);
        if (value > limit) {  // checked at every digit, so value never nears the 64-bit limit
            *out_of_range = true;
            value = limit;
        }
    }
    if (negative)
        return value == 0 ? 0 : int32_t(-int64_t(value));
    return int32_t(value);
}

// A request line that does not fit is refused rather than cut: a cut line would ask the
// server for something else.
bool fits(int n, const text_buffer& out) {
    return n >= 0 && size_t(n) < out.size();
}

// The code of a standard status line, "HTTP/" digits "." digits, a blank and three digits
// ending at a blank or the line's end; -1 for any other first line.
int32_t standard_status(const char* line) {
    if (std::strncmp(line, "HTTP/", 5) != 0)
        return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(line + 5);
    for (int part = 0; part < 2; ++part) {
        if (!is_digit(*p))
            return -1;
        while (is_digit(*p)) ++p;
        if (part == 0 && *p++ != '.')
            return -1;
    }
    if (*p++ != ' ' || !is_digit(p[0]) || !is_digit(p[1]) || !is_digit(p[2]))
        return -1;
    if (p[3] != ' ' && p[3] != '\r' && p[3] != '\n' && p[3] != '\0')
        return -1;
    return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
}

// True when the line's trace copy is empty: its first 255 bytes, up to a zero byte, are all
// control characters. Such a line ends the header.
bool is_blank_line(const char* line) {
    for (size_t i = 0; i < sizeof(text_buffer) - 1 && line[i] != '\0'; ++i) {
        if (static_cast<unsigned char>(line[i]) >= 32)
            return false;
    }
    return true;
}

// True when sogets filled a buffer of line_buffer's size without reaching the line's end: the
// line goes on in the next read.
bool fills_buffer(const char* line, int count) {
    return count == int(sizeof(line_buffer)) - 1 && line[count - 1] != '\n';
}

// Sends the request line, the Host line and the fixed lines; false when one was refused or
// could not be sent, which has been logged and has closed the connection.
bool send_request(const char* host, const char* path) {
    // Both formatted lines are checked before anything is sent, so a refused request leaves
    // no half of itself with the server.
    text_buffer request_line{};
    text_buffer host_line{};
    const int request_length =
        format_text(request_line.data(), request_line.size(), "GET %s HTTP/1.0\r\n", path);
    const int host_length = format_text(host_line.data(), host_line.size(), "Host: %s\r\n", host);
    if (!fits(request_length, request_line) || !fits(host_length, host_line)) {
        std::array<char, shown_host_length + 1> shown{};  // the host may be what is too long
        copy_cut(shown, host);
        if (!fits(request_length, request_line))
            log_format(0, "*** ERROR - Request line for \"%s\" is too long to send.", shown.data());
        else
            log_format(0, "*** ERROR - Host line for \"%s\" is too long to send.", shown.data());
        wipe(request_line);
        close_connection();
        return false;
    }
    static constexpr const char* fixed_lines[] = {
        "User-Agent: Author: Halvard Computer Systems; System: Sandovar 12 for eComStation and OS/2 Warp; Program: KORVANE 1.0\r\n",
        "Accept: */*\r\n",
        "Accept-Language: en-us,en;q=0.5\r\n",
        "Accept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7\r\n",
        "Connection: keep-alive\r\n",
        "\r\n",
    };
    // One send for the whole request: the server gets the same bytes, in one segment. An
    // update's request line holds the key, encoded: it goes once it is sent.
    const char* const lines[] = {request_line.data(), host_line.data(), fixed_lines[0],
                                 fixed_lines[1],      fixed_lines[2],   fixed_lines[3],
                                 fixed_lines[4],      fixed_lines[5]};
    const bool sent = soputs_gathered(lines) != 0;
    wipe(request_line);
    return sent;
}

// The header fields that choose how the body is read.
struct reply_head {
    bool chunked = false;
    int32_t content_length = -1;  // -1: none seen, the body runs until the close
};

// The reading of one reply: its result, where its body texts go, and what it may still take
// from the server.
class reply {
public:
    reply(bool echo_host, int32_t socket) : echo_host_(echo_host), socket_(socket) {}

    int32_t result() const { return result_; }
    // Whether the result is a number the server wrote: the first body text's, or without one
    // the first line's (a reply with no status line).
    bool numbered() const { return first_body_ ? first_line_numbered_ : body_numbered_; }

    // Reads the status line and the header lines; false when the reply ends there for good
    // (no status line, or headers beyond the limit).
    bool read_head(reply_head& head) {
        bool whole = true;
        int count = read_head_line("SRSP> ", &whole);
        if (count < 0)
            return false;
        result_ = leading_number(line_.data());
        const int32_t status = standard_status(line_.data());
        agent.reply_status = status == -1 ? 0 : status;
        if (!echo_host_) {
            last_answer.answered = true;
            last_answer.http_status = status;
            first_line_numbered_ = begins_with_number(line_.data());
        }
        if (echo_host_) {
            // An error page may name an upstream or an internal host: not this machine's address.
            if (status != -1 && (status < 200 || status > 299)) {
                read_address_ = false;
                log_format(
                    0,
                    "** WARNING - Echo server answered status %d; no address taken from its page.",
                    status);
            }
        }
        for (;;) {
            count = read_head_line("SHDR> ", &whole);
            if (count == -1)
                return true;
            if (count == -2)
                return false;
            if (!whole)  // a header longer than the line buffer is dropped whole
                continue;
            if (starts_with_folded(line_.data(), content_length_header))
                head.content_length =
                    leading_number(line_.data() + sizeof content_length_header - 1);
            if (!echo_host_ && starts_with_folded(line_.data(), location_header)) {
                text_buffer value{};
                const char* v = line_.data() + sizeof location_header - 1;
                while (*v == ' ' || *v == '\t') ++v;
                copy_cut(value, v);
                trim_trailing_ctl(value.data());
                shown_copy(value.data(), last_answer.location);
            }
            if (starts_with_folded(line_.data(), transfer_encoding_header)) {
                text_buffer encoding{};
                copy_cut(encoding, line_.data() + sizeof transfer_encoding_header - 1);
                for (char& c : encoding) c = to_lower_ascii(c);
                if (std::strstr(encoding.data(), "chunked") != nullptr)
                    head.chunked = true;
            }
            if (is_blank_line(line_.data()))  // the empty line, or one of control characters alone
                return true;
        }
    }

    void read_body(const reply_head& head) {
        if (head.chunked)
            read_chunked();
        else if (head.content_length != -1)
            read_counted(head.content_length);
        else
            read_until_close();
    }

private:
    // Reads a line of the head into line_; one longer than line_ is read to its end and its
    // rest dropped, traced once under tag and dumped piece by piece. Returns what line_ holds
    // (*whole false for a line that did not fit), -1 at the end of data, or -2 past the
    // reply's limit.
    int read_head_line(const char* tag, bool* whole) {
        const int count = sogets(line_.data(), int(line_.size()));
        if (count == -1)
            return -1;
        if (!within_limit(count))
            return -2;
        show_exchanged(tag, line_.data(), size_t(count), shown_as::received);
        *whole = !fills_buffer(line_.data(), count);
        if (*whole)
            return count;
        line_buffer rest;
        for (;;) {
            const int more = sogets(rest.data(), int(rest.size()));
            if (more == -1)
                return count;  // the data ended inside the line
            if (!within_limit(more))
                return -2;
            show_exchanged(nullptr, rest.data(), size_t(more), shown_as::received);
            if (!fills_buffer(rest.data(), more))
                return count;
        }
    }

    // Takes count more bytes of the reply. Past the limit the reply ends as one cut short:
    // one line, the connection closed, and false.
    bool within_limit(int count) {
        if (count <= bytes_left_) {
            bytes_left_ -= count;
            return true;
        }
        log_format(0, "*** ERROR - Reply on socket %d larger than 1048576 bytes.", socket_);
        close_connection();
        return false;
    }

    // A block of n + 1 bytes, the last a zero byte, or null after the allocation message. A
    // negative n, one that could not be held, or one above what the reply may still take fails as
    // an allocation would; the bytes it holds are taken from the reply's allowance.
    body_block allocate_body(int32_t n, bool out_of_range) {
        body_block block(nullptr, &std::free);
        if (n < 0 || out_of_range || n > bytes_left_)
            errno = ENOMEM;  // malloc was not asked, so it set nothing
        else
            block.reset(static_cast<unsigned char*>(std::malloc(size_t(n) + 1)));
        if (block == nullptr) {
            const int error = errno;
            log_format(0, "*** ERROR %d trying to allocate %d bytes of memory in transact().",
                       error, n);
            return block;
        }
        // Only a block read whole is used, so only its end needs a zero byte: zeroing a
        // mebibyte that a cut reply never fills would cost more than reading it.
        block[size_t(n)] = 0;
        if (n >= prefault_bytes)
            platform::prefault(block.get(), size_t(n));
        bytes_left_ -= n;
        return block;
    }

    // Shows a body text (traced under tag, when not null) and hands it on: to the address
    // reader (echo host, when scan is set), or the first one gives the result.
    void take_body_text(const char* tag, const char* text, size_t length, bool scan) {
        show_exchanged(tag, text, length, echo_host_ ? shown_as::received : shown_as::body);
        if (echo_host_) {
            if (read_address_ && scan)
                extract_ip(text);
            return;
        }
        if (first_body_) {
            result_ = leading_number(text);
            body_numbered_ = begins_with_number(text);
            first_body_ = false;
        }
    }

    // A chunk or a counted body read whole; one cut short has been dropped whole before this.
    void take_block(const unsigned char* block, int32_t size) {
        take_body_text(nullptr, reinterpret_cast<const char*>(block), size_t(size), true);
    }

    void read_chunked() {
        while (agent.run_flag.load() != 0) {
            const int count = sogets(line_.data(), int(line_.size()));
            if (count == -1 || !within_limit(count))
                break;
            bool out_of_range = false;
            const int32_t size = chunk_size_of(line_.data(), &out_of_range);
            if (agent.verbose >= 1) {
                text_buffer trace{};
                format_text(trace.data(), trace.size(), "Chunk Size = %d.", size);
                show_trace_line(trace.data());
            }
            show_exchanged(nullptr, line_.data(), size_t(count), shown_as::framing);
            if (size == 0)
                break;
            {
                const body_block block = allocate_body(size, out_of_range);
                if (block == nullptr)
                    break;
                if (sogetn(block.get(), size) == 0)
                    return;  // a chunk cut short is dropped whole
                take_block(block.get(), size);
            }  // released before the next chunk is read
            const int end = sogets(line_.data(), int(line_.size()));  // the data's line end
            if (end == -1 || !within_limit(end))
                break;
        }
        close_connection();
    }

    void read_counted(int32_t length) {
        const body_block block = allocate_body(length, false);
        if (block != nullptr) {
            if (sogetn(block.get(), length) == 0)
                return;  // a body cut short is dropped whole
            take_block(block.get(), length);
        }
        close_connection();  // whatever follows the announced length stays unread
    }

    // Ends at the end of data, which closes the connection, at the limit, which closes it
    // too, or when the agent stops, which leaves it open for the shutdown. No address is read
    // from a line cut short: by a reset, a cancel or the exchange's limit (the peer's close
    // ends a last line as a line end does), or by the line buffer, whose every piece is a part
    // of a longer line.
    void read_until_close() {
        bool in_long_line = false;
        while (agent.run_flag.load() != 0) {
            const int count = sogets(line_.data(), int(line_.size()));
            if (count == -1 || !within_limit(count))
                return;
            const bool filled = fills_buffer(line_.data(), count);
            const bool ended = line_[size_t(count) - 1] == '\n' || data_closed_cleanly();
            take_body_text("SBDY> ", line_.data(), size_t(count),
                           !filled && ended && !in_long_line);
            in_long_line = filled;
        }
    }

    const bool echo_host_;
    const int32_t socket_;      // named in the limit's line, also once closed
    bool read_address_ = true;  // cleared by an echo page's error status
    bool first_body_ = true;
    bool first_line_numbered_ = false;
    bool body_numbered_ = false;
    int32_t result_ = 0;
    int32_t bytes_left_ = reply_limit_bytes;
    line_buffer line_;  // cleared by sogets before every read
};

}  // namespace

answer_facts last_answer;

int32_t transact(const char* host, const char* path) {
    if (host == nullptr)
        host = "";
    if (path == nullptr)
        path = "";
    const bool echo_host = std::strstr(host, "checkip") != nullptr;
    last_answer = answer_facts{};

    agent.reply_status = -1;
    begin_shown_reply();
    if (connect_socket(host, 0) == 0)
        return 0;
    if (!send_request(host, path))
        return 0;
    reply answer(echo_host, agent.socket_handle.load());
    reply_head head;
    if (echo_host)
        begin_echo_page();
    if (answer.read_head(head))
        answer.read_body(head);
    if (echo_host)
        end_echo_page();
    end_shown_reply();
    if (!echo_host)
        last_answer.numbered = answer.numbered();
    return answer.result();
}
