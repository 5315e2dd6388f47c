#include "agent/format.h"
#include "web/transact.h"

#include <errno.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/log.h"
#include "agent/state.h"
#include "agent/text.h"
#include "platform/hooks.h"
#include "web/connection.h"
#include "web/extract.h"
#include "web/transfer.h"

namespace {

using text_buffer = std::array<char, 256>;
using line_buffer = std::array<char, 2048>;

constexpr char content_length_header[] = "content-length: ";
constexpr char transfer_encoding_header[] = "transfer-encoding: ";
constexpr size_t shown_host_length = 64;  // of a host named in a refusal

// The line as trace lines show it: at most 255 bytes, trailing control characters removed,
// then cut to 70 characters.
void make_trace_copy(const char* line, text_buffer& trace) {
    trace.fill('\0');
    copy_cut(trace, line);
    trim_trailing_ctl(trace.data());
    trace[70] = '\0';
}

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

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The chunk size at the start of line, read as "%x" reads a number: white space, an optional
// sign, an optional 0x or 0X, then hex digits of either case; 0 without digits, so an
// extension after a semicolon and the line end play no part. A size beyond the 32-bit signed
// range comes back saturated (INT32_MAX, or INT32_MIN for a negative one) with *beyond set,
// since no such chunk can be held.
int32_t chunk_size_of(const char* line, bool* beyond) {
    *beyond = false;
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
            *beyond = true;
            value = limit;
        }
    }
    if (negative)
        return value == 0 ? 0 : int32_t(-int64_t(value));
    return int32_t(value);
}

// Closes the connection unless a read has just done so at the end of data.
void close_connection() {
    const int32_t s = agent.socket_handle.load();
    if (s == -1)
        return;
    platform::soclose(s);
    agent.socket_handle = -1;
}

// A block of n + 1 zero bytes, or null after the allocation message. A negative n, or one
// that could not be held, fails as an allocation would.
unsigned char* allocate_body(int32_t n, bool beyond) {
    unsigned char* block = nullptr;
    if (n < 0 || beyond)
        errno = ENOMEM;  // calloc was not asked, so it set nothing
    else
        block = static_cast<unsigned char*>(std::calloc(size_t(n) + 1, 1));
    if (block == nullptr) {
        const int error = errno;
        log_format(0, "*** ERROR %d trying to allocate %d bytes of memory in transact().", error,
                   n);
    }
    return block;
}

// Reads exactly n bytes into block; false when the data ended first.
bool read_exactly(unsigned char* block, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const int c = sogetc();
        if (c == -1)
            return false;
        block[i] = static_cast<unsigned char>(c);
    }
    return true;
}

// One exchange's reading of the reply: what it returns and whom it hands body texts to.
struct reply {
    bool echo_host = false;
    bool first_body = true;
    int32_t result = 0;

    void hand_on(const char* text) {
        if (echo_host) {
            extract_ip(text);
            return;
        }
        log_message(0, text);
        if (first_body) {
            result = leading_number(text);
            first_body = false;
        }
    }

    void read_chunked(line_buffer& line) {
        while (agent.run_flag.load() != 0) {
            const int count = sogets(line.data(), int(line.size()));
            if (count == -1)
                break;
            bool beyond = false;
            const int32_t size = chunk_size_of(line.data(), &beyond);
            log_format(1, "Chunk Size = %d.", size);
            hex_dump(line.data(), count);
            if (size == 0)
                break;
            unsigned char* block = allocate_body(size, beyond);
            if (block == nullptr)
                break;
            if (!read_exactly(block, size)) {
                std::free(block);  // a chunk cut short is dropped whole
                return;
            }
            hex_dump(block, size);
            hand_on(reinterpret_cast<const char*>(block));
            std::free(block);
            if (sogets(line.data(), int(line.size())) == -1)  // the line end after the data
                break;
        }
        close_connection();
    }

    void read_counted(int32_t length) {
        unsigned char* block = allocate_body(length, false);
        if (block == nullptr) {
            close_connection();
            return;
        }
        if (!read_exactly(block, length)) {
            std::free(block);  // a body cut short is dropped whole
            return;
        }
        hex_dump(block, length);
        hand_on(reinterpret_cast<const char*>(block));
        std::free(block);
        close_connection();  // whatever follows the announced length stays unread
    }

    // Ends at the end of data, which closes the connection, or when the agent stops, which
    // leaves it open for the shutdown.
    void read_until_close(line_buffer& line, text_buffer& trace) {
        if (agent.run_flag.load() == 0)
            return;
        for (;;) {
            const int count = sogets(line.data(), int(line.size()));
            if (count == -1)
                return;
            make_trace_copy(line.data(), trace);
            log_format(1, "SBDY> %s", trace.data());
            hex_dump(line.data(), count);
            hand_on(line.data());
            if (agent.run_flag.load() == 0)
                return;
        }
    }
};

// A request line that does not fit is refused rather than cut: a cut line would ask the
// server for something else.
bool fits(int n, const text_buffer& out) {
    return n >= 0 && size_t(n) < out.size();
}

}  // namespace

int32_t transact(const char* host, const char* path) {
    if (host == nullptr)
        host = "";
    if (path == nullptr)
        path = "";
    reply answer;
    answer.echo_host = std::strstr(host, "checkip") != nullptr;

    if (connect_socket(host, 0) == 0)
        return 0;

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
        close_connection();
        return 0;
    }
    static constexpr const char* fixed_lines[] = {
        "User-Agent: Author: Halvard Computer Systems; System: Sandovar 12 for eComStation and OS/2 Warp; Program: KORVANE 1.0\r\n",
        "Accept: */*\r\n",
        "Accept-Language: en-us,en;q=0.5\r\n",
        "Accept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7\r\n",
        "Connection: keep-alive\r\n",
        "\r\n",
    };
    if (soputs(request_line.data(), 1) == 0 || soputs(host_line.data(), 0) == 0)
        return answer.result;
    for (const char* fixed : fixed_lines) {
        if (soputs(fixed, 0) == 0)
            return answer.result;
    }

    line_buffer line{};
    text_buffer trace{};
    int count = sogets(line.data(), int(line.size()));
    if (count == -1)
        return answer.result;
    make_trace_copy(line.data(), trace);
    log_format(1, "SRSP> %s", trace.data());
    hex_dump(line.data(), count);
    answer.result = leading_number(line.data());

    bool chunked = false;
    int32_t content_length = -1;
    for (;;) {
        count = sogets(line.data(), int(line.size()));
        if (count == -1)
            break;
        make_trace_copy(line.data(), trace);
        log_format(1, "SHDR> %s", trace.data());
        hex_dump(line.data(), count);
        if (starts_with_folded(line.data(), content_length_header))
            content_length = leading_number(line.data() + sizeof content_length_header - 1);
        if (starts_with_folded(line.data(), transfer_encoding_header)) {
            text_buffer encoding{};
            copy_cut(encoding, line.data() + sizeof transfer_encoding_header - 1);
            for (char& c : encoding) c = to_lower_ascii(c);
            if (std::strstr(encoding.data(), "chunked") != nullptr)
                chunked = true;
        }
        if (trace[0] == '\0')  // the empty line, or one of control characters alone
            break;
    }

    if (chunked)
        answer.read_chunked(line);
    else if (content_length != -1)
        answer.read_counted(content_length);
    else
        answer.read_until_close(line, trace);
    return answer.result;
}
