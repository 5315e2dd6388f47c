// korvane-sim: a stand-in for both servers the agent talks to, on one loopback port.
//
// A request whose Host header holds "checkip" gets the address-echo page; any other gets the
// update server's answer, a result code at the start of the body. Several echo servers are
// played on the one port, told apart by the Host line (--echo NAME=WHAT). Connections are served
// one at a time: read the request up to its empty line, answer, close (HTTP/1.0). Every request is
// written to the log with the qelkey value masked. The simulator stops by itself after
// --max-seconds or --max-requests, or at SIGTERM/SIGINT.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "agent/base/text.h"
#include "sim/http_answer.h"

namespace {

constexpr const char* usage_text =
    "usage: korvane-sim [--listen 127.x.y.z] [--port N] [--port-file FILE|-]\n"
    "                   [--address A.B.C.D | --addresses A,B,...] [--bare] [--decoys]\n"
    "                   [--result CODE | --results C1,C2,...] [--body counted|chunked|close]\n"
    "                   [--key KEY] [--echo-key] [--stall echo|update|all] [--log FILE]\n"
    "                   [--echo NAME=WHAT]... [--max-seconds N] [--max-requests N]\n"
    "  An address of - gives a page without one. --key answers 401 when the qelkey sent\n"
    "  differs. --stall reads the request and never answers. --port-file - prints the port.\n"
    "  --decoys puts 0.0.0.0, 224.0.0.1 and 255.255.255.255 before the address on the page.\n"
    "  --echo-key answers the code, \" key \" and the qelkey sent, split in two (two chunks).\n"
    "  A result of stall or reset meets that update request with silence or a reset.\n"
    "  A result of page301, page403, page404, page429 or page503 answers with that HTTP\n"
    "  status and an HTML page, no result number (301 moves to https://, with Location).\n"
    "  --echo plays the echo server whose Host line is NAME: WHAT is an address (or A,B,...\n"
    "  one per request, the last repeated), dead (closed unanswered), error (a 503 page\n"
    "  showing 203.0.113.99) or stall; other echo Host lines get --address (--addresses: each\n"
    "  Host line its own turn through the list).\n";

// In the list of results, an update request answered by no result at all.
constexpr long stall_result = 1'000'000;
// These markers lie outside the -99999 to 99999 that parse_options accepts for a numeric result,
// so a code typed on the command line can never be taken for a stall, a reset or a page.
constexpr long reset_result = 1'000'001;
// An HTML page under an HTTP status (page_result + 301, ...): a proxy's or a firewall's answer.
constexpr long page_result = 2'000'000;

// One echo server of --echo, by the name in its Host line.
struct echo_play {
    // Compared whole and case-sensitively with the Host value, port included: a client that sends
    // "checkip.test:8080" is not matched by the name "checkip.test".
    std::string host;
    std::string what;  // "dead", "error", "stall", or "" for addresses
    std::vector<std::string> addresses;
    // Requests answered so far under this name; it picks the next address and stays on the last
    // one once the list is used up.
    size_t served = 0;
};

// The defaults describe a run with no arguments: a port chosen by the system, one address, result
// 200 for every update and a stop after 60 seconds. addresses and results must never be empty,
// since serve indexes them with size() - 1; split keeps that true by always returning at least one
// part.
struct options {
    std::string listen = "127.0.0.1";
    long port = 0;
    std::string port_file;
    std::vector<std::string> addresses{"198.51.100.23"};
    bool bare = false;
    bool decoys = false;    // addresses no host has, before the real one
    bool echo_key = false;  // the update answer repeats the key, split in two
    std::vector<long> results{200};
    body_mode body = body_mode::counted;
    std::string key;
    // Kept apart from key so that --key with an empty value still checks, and differs from no
    // --key at all.
    bool key_checked = false;
    bool stall_echo = false;
    bool stall_update = false;
    std::string log_file;
    std::vector<echo_play> echoes;
    long max_seconds = 60;
    long max_requests = 0;  // 0: no limit
};

// Written by the signal handler and polled by wait_readable. Nothing reads the byte back, so once
// a signal has come the read end stays readable and later polls return at once.
int wake_pipe[2] = {-1, -1};
volatile sig_atomic_t stop_signal = 0;
FILE* log_out = stderr;

// Runs in signal context, so it does no more than set the flag and call write, which a handler may
// do. The flag is set before the byte is written, so a poll woken by the pipe finds it set. errno
// is put back because the signal may land between a failing call and the test of its errno.
void on_stop_signal(int sig) {
    stop_signal = sig;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(wake_pipe[1], &byte, 1);
    errno = saved;
}

// Flushed at each line, so a script that follows the log sees a request as soon as it is recorded.
void log_line(const std::string& text) {
    std::fprintf(log_out, "%s\n", text.c_str());
    std::fflush(log_out);
}

// Accepts a whole decimal number within low and high, both included. Trailing text ("80x"), an
// empty string and a value too large for long are refused, and out is then left as it was.
bool parse_number(const char* text, long low, long high, long& out) {
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, which callers rely on.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

bool is_dotted_quad(const std::string& text) {
    in_addr ignored{};
    return inet_pton(AF_INET, text.c_str(), &ignored) == 1;
}

// Reads the options in order, so a repeated one replaces the earlier value, except --echo, which
// adds a server each time. Stops at the first bad option with a message on stderr and returns
// false, leaving opt partly filled.
bool parse_options(int argc, char** argv, options& opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // The options without a value come first; all names that get past the check below take the
        // next argument as theirs, even when it starts with a dash.
        if (name == "--bare" || name == "--decoys" || name == "--echo-key") {
            (name == "--bare" ? opt.bare : name == "--decoys" ? opt.decoys : opt.echo_key) = true;
            continue;
        }
        if (name == "--help" || name == "-h") {
            std::fputs(usage_text, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "korvane-sim: %s needs a value\n", name.c_str());
            return false;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (name == "--listen") {
            opt.listen = value;
        } else if (name == "--port") {
            ok = parse_number(value, 0, 65535, opt.port);
        } else if (name == "--port-file") {
            opt.port_file = value;
        } else if (name == "--address" || name == "--addresses") {
            opt.addresses = split(value, ',');
            // Anding with the earlier ok lets one bad address fail the whole list, wherever it
            // stands; "-" is let through as the page without an address.
            for (const auto& a : opt.addresses) ok = ok && (a == "-" || is_dotted_quad(a));
        } else if (name == "--result" || name == "--results") {
            opt.results.clear();
            for (const auto& r : split(value, ',')) {
                // Zero means no word matched yet. For "page404" the loop below skips the four
                // letters of "page" and gives 2000000 + 404 = 2002404; a text still at zero must
                // then parse as a number, so "0" itself is accepted through parse_number.
                long code = r == "stall" ? stall_result : r == "reset" ? reset_result : 0;
                for (const char* page : {"page301", "page403", "page404", "page429", "page503"})
                    if (r == page)
                        code = page_result + std::atol(page + 4);
                ok = ok && (code != 0 || parse_number(r.c_str(), -99999, 99999, code));
                opt.results.push_back(code);
            }
        } else if (name == "--body") {
            ok = ok && parse_body_mode(value, opt.body);
        } else if (name == "--key") {
            opt.key = value;
            opt.key_checked = true;
        } else if (name == "--stall") {
            const std::string which = value;
            opt.stall_echo = which == "echo" || which == "all";
            opt.stall_update = which == "update" || which == "all";
            ok = opt.stall_echo || opt.stall_update;
        } else if (name == "--echo") {
            const std::string text = value;
            // Splits at the first equals sign. Without one, substr(0, npos) takes the whole text
            // as the host and what stays empty, which the check on ok refuses.
            const size_t eq = text.find('=');
            echo_play play;
            play.host = text.substr(0, eq);
            const std::string what = eq == std::string::npos ? "" : text.substr(eq + 1);
            ok = eq != std::string::npos && !play.host.empty() && !what.empty();
            // The three words leave addresses empty and set what; anything else leaves what empty
            // and fills addresses. serve tells the two kinds apart by that.
            if (what == "dead" || what == "error" || what == "stall") {
                play.what = what;
            } else {
                play.addresses = split(what, ',');
                for (const auto& a : play.addresses) ok = ok && (a == "-" || is_dotted_quad(a));
            }
            opt.echoes.push_back(play);
        } else if (name == "--log") {
            opt.log_file = value;
        } else if (name == "--max-seconds") {
            ok = parse_number(value, 1, 86400, opt.max_seconds);
        } else if (name == "--max-requests") {
            ok = parse_number(value, 1, 1000000, opt.max_requests);
        } else {
            std::fprintf(stderr, "korvane-sim: unknown option %s\n%s", name.c_str(), usage_text);
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "korvane-sim: bad value \"%s\" for %s\n", value, name.c_str());
            return false;
        }
    }
    return true;
}

// Monotonic, so setting the wall clock during a run neither shortens nor stretches the time limit.
int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Waits until fd is readable, the deadline passes or a stop signal arrives. Returns 1 when
// readable, 0 otherwise.
int wait_readable(int fd, int64_t deadline_ms) {
    for (;;) {
        // Tested before each poll, so a signal that came while a request was being served is seen
        // here too, and a stop wins over data waiting on fd.
        if (stop_signal != 0)
            return 0;
        const int64_t left = deadline_ms - now_ms();
        if (left <= 0)
            return 0;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        // Waits at most a second at a time, then works out the time left again; the cap also keeps
        // the 64-bit difference within poll's int. With 2500 ms left the waits are 1000, 1000 and
        // about 500.
        const int n = poll(fds, 2, int(left > 1000 ? 1000 : left));
        if (n < 0 && errno != EINTR)
            return 0;
        // Hang-up and error count as readable, so that the caller's recv or accept reports them
        // instead of the wait going on until the deadline.
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            return 1;
    }
}

// Decodes form-style text: a plus sign is a space, and a percent sign not followed by two hex
// digits is kept as it is. "a%2Bb+c%4" becomes "a+b c%4".
std::string percent_decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// The request line as logged: the qelkey value replaced by eight asterisks.
std::string masked_request_line(const std::string& line) {
    std::string out = line;
    size_t from = 0;
    for (;;) {
        const size_t at = out.find("qelkey=", from);
        if (at == std::string::npos)
            return out;
        const size_t value = at + 7;
        // The value ends at the next field, or at the blank before the HTTP version: "GET
        // /x?qelkey=abc&info=1 HTTP/1.0" is logged with "qelkey=********&info=1". The lines of the
        // header pass through here as well, where the value may run to the end of the line.
        size_t end = out.find_first_of("& \t", value);
        if (end == std::string::npos)
            end = out.size();
        out.replace(value, end - value, "********");
        // Goes on after the eight asterisks just written, so each turn moves forward and a second
        // qelkey in the same line is masked too.
        from = value + 8;
    }
}

// Filled by read_request. target stays empty when the first line has fewer than two words, and
// host stays empty when no Host line has a value; serve then takes the request for an update.
struct request {
    std::vector<std::string> lines;  // without their line ends
    std::string target;
    std::string host;
};

// Reads a request up to its empty line. Returns false when the peer left, sent too much or
// the time ran out first.
bool read_request(int fd, int64_t deadline_ms, request& req) {
    constexpr size_t limit = 16384;
    std::string data;
    for (;;) {
        // Bare line feeds are accepted as well as CRLF. The whole buffer is searched again after
        // each read, so an ending split between two reads is still found.
        const size_t end_crlf = data.find("\r\n\r\n");
        const size_t end_lf = data.find("\n\n");
        if (end_crlf != std::string::npos || end_lf != std::string::npos)
            break;
        // Checked before a read, not after it, so the buffer can pass the limit by up to one
        // chunk, and a request whose ending arrived in that last chunk is still served.
        if (data.size() >= limit) {
            log_line("--- request longer than 16384 bytes: dropped");
            return false;
        }
        if (wait_readable(fd, deadline_ms) == 0)
            return false;
        char chunk[2048];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            log_line("--- connection closed before the end of the request");
            return false;
        }
        data.append(chunk, size_t(n));
    }
    for (const std::string& raw : split(data, '\n')) {
        std::string line = raw;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first empty line ends the header; whatever the peer sent after it is ignored.
        if (line.empty())
            break;
        req.lines.push_back(line);
    }
    if (req.lines.empty())
        return false;
    const auto words = split(req.lines[0], ' ');
    if (words.size() >= 2)
        req.target = words[1];
    for (const auto& line : req.lines) {
        // Field names are matched without regard to case. When there are several Host lines the
        // last one counts, and a Host line with nothing after the colon is passed over.
        if (line.size() > 5 && strncasecmp(line.c_str(), "host:", 5) == 0) {
            req.host = line.substr(5);
            req.host.erase(0, req.host.find_first_not_of(" \t"));
        }
    }
    return true;
}

// The value of field name in the query of target, percent-decoded; found tells whether it was
// there at all.
std::string query_field(const std::string& target, const std::string& name, bool& found) {
    found = false;
    const size_t q = target.find('?');
    if (q == std::string::npos)
        return "";
    // The first field of that name wins. Names are compared as sent, before any decoding, and a
    // field without an equals sign counts as found with an empty value, so "?info&system=a" gives
    // info as "".
    for (const auto& pair : split(target.substr(q + 1), '&')) {
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            found = true;
            return eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1));
        }
    }
    return "";
}

// The word sent after the number in the body of an update answer. These go out under HTTP status
// 200: result 503 is a 200 answer whose body is "503 Service Unavailable", while page503 sets the
// HTTP status itself. A code without a word, such as 200, gives "" and is sent alone.
const char* result_word(long code) {
    switch (code) {
        case 304:
            return "nochg";
        case 401:
            return "badauth";
        case 403:
            return "abuse";
        case 405:
            return "badagent";
        case 407:
            return "blocked";
        case 414:
            return "toosoon";
        case 415:
            return "locked";
        case 480:
            return "expired";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "";
    }
}

// An HTTP error status with an HTML page and no result number, as a proxy, a firewall or a
// moved site gives it; a 301 points at the https:// form of the update server's address.
std::string error_page(int status, const std::string& host) {
    const char* reason = status == 301   ? "Moved Permanently"
                         : status == 403 ? "Forbidden"
                         : status == 404 ? "Not Found"
                         : status == 429 ? "Too Many Requests"
                                         : "Service Unavailable";
    const std::string title = std::to_string(status) + " " + reason;
    const std::string body = "<html><head><title>" + title + "</title></head><body><h1>" +
                             title + "</h1></body></html>";
    std::string out = "HTTP/1.1 " + title + "\r\nContent-Type: text/html\r\n";
    if (status == 301)
        out += "Location: https://" + host + "/webclient/qelperl.html\r\n";
    if (status == 429 || status == 503)
        out += "Retry-After: 120\r\n";
    return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Holds a connection open without answering until the peer closes it, the time runs out or a
// signal arrives: a server that has stopped talking.
void stall(int fd, int64_t deadline_ms) {
    log_line("--- stalling: no answer");
    char sink[512];
    // What the peer sends is read and thrown away: left unread, it would make each poll return at
    // once, and the peer's close could not be noticed. Connections are served in turn, so new ones
    // wait in the listen queue meanwhile.
    while (wait_readable(fd, deadline_ms) == 1) {
        const ssize_t n = recv(fd, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            log_line("--- peer closed the stalled connection");
            return;
        }
    }
}

struct counters {
    // Each echo server's own place in --addresses, by its Host line: a pass that asks two
    // servers sees the same address from both, and the next pass the next one.
    std::map<std::string, size_t> echo;
    // Place in the list of results, shared by all update requests whatever their Host; it grows
    // even when the answer is a stall, a reset or a page.
    size_t update = 0;
    long requests = 0;
};

// The --echo server that the Host line names; null for none.
echo_play* echo_for(options& opt, const std::string& host) {
    for (echo_play& play : opt.echoes)
        if (play.host == host)
            return &play;
    return nullptr;
}

// Reads one request and answers it by kind; the caller closes fd on every path. A connection that
// yields no complete request returns early, uncounted and without using up an address or a result.
void serve(int fd, options& opt, counters& seen, int64_t deadline_ms) {
    request req;
    if (!read_request(fd, deadline_ms, req))
        return;
    ++seen.requests;
    // The test is on the word alone, so a server named with --echo is looked up only if its name
    // holds "checkip" itself.
    const bool echo = req.host.find("checkip") != std::string::npos;
    log_line("--- request " + std::to_string(seen.requests) + (echo ? " (echo)" : " (update)"));
    for (const auto& line : req.lines) log_line(masked_request_line(line));

    if (echo) {
        echo_play* play = echo_for(opt, req.host);
        // A dead, error or stall server has no addresses of its own, so it falls back to the
        // common list; the index below would otherwise be taken from an empty one.
        const std::vector<std::string>& list =
            play != nullptr && play->what.empty() ? play->addresses : opt.addresses;
        // A reference, so the increment lands in the right place: the named server's count, or the
        // entry for this Host line, which the map creates at zero on first use.
        size_t& served = play != nullptr ? play->served : seen.echo[req.host];
        // With addresses A,B the counts 0, 1, 2 and 3 pick A, B, B and B.
        const std::string& address = list[std::min(served, list.size() - 1)];
        ++served;
        if (play != nullptr && play->what == "dead") {
            log_line("--- dead: closed unanswered");
            return;
        }
        if (play != nullptr && play->what == "error") {
            const std::string page =
                "<html><body>Service Unavailable: upstream 203.0.113.99</body></html>";
            send_all(fd,
                     "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/html\r\n"
                     "Content-Length: " +
                         std::to_string(page.size()) + "\r\n\r\n" + page);
            log_line("--- answered echo with an error page (503)");
            return;
        }
        if (opt.stall_echo || (play != nullptr && play->what == "stall"))
            return stall(fd, deadline_ms);
        std::string page;
        // The decoys stand before the real address, so a client that takes the first dotted number
        // on the page gets a wrong one.
        if (opt.decoys)
            page = "0.0.0.0 224.0.0.1 255.255.255.255 ";
        if (opt.bare)
            page += (address == "-" ? std::string("unknown") : address) + "\n";
        else
            page +=
                "<html><head><title>Current IP Check</title></head><body>"
                "Current IP Address: " +
                (address == "-" ? std::string("unknown") : address) + "</body></html>";
        send_all(fd, build_answer(opt.body, opt.bare ? "text/plain" : "text/html", {page}));
        log_line("--- answered echo " + address + " (" + body_mode_name(opt.body) + ")");
        return;
    }

    // Results are used up like addresses: with 200,304 the first update gets 200 and all later
    // ones 304.
    long code = opt.results[std::min(seen.update, opt.results.size() - 1)];
    ++seen.update;
    for (const char* field : {"qelname", "email", "ipaddress", "system", "info"}) {
        bool found = false;
        const std::string value = query_field(req.target, field, found);
        if (found)
            log_line(std::string("    ") + field + " = \"" + value + "\"");
    }
    // The key is compared after decoding, but only the outcome reaches the log, never the value.
    bool key_found = false;
    const std::string key = query_field(req.target, "qelkey", key_found);
    if (key_found)
        log_line(std::string("    qelkey = \"********\"") +
                 (opt.key_checked ? (key == opt.key ? " (matches)" : " (differs)") : ""));
    // Stall, reset and page are settled before the key is compared, so a request with a wrong key
    // still meets them; only a plain number can turn into 401.
    if (opt.stall_update || code == stall_result)
        return stall(fd, deadline_ms);
    if (code == reset_result) {
        // Lingering on with a time of zero makes close drop the connection with a reset rather
        // than an orderly end. The option has to be set before main closes fd.
        const linger now{1, 0};  // the close sends a reset
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        log_line("--- reset: no answer");
        return;
    }
    if (code > page_result) {
        send_all(fd, error_page(int(code - page_result), req.host));
        log_line("--- answered page " + std::to_string(code - page_result));
        return;
    }
    if (opt.key_checked && key != opt.key)
        code = 401;
    std::vector<std::string> pieces{std::to_string(code)};
    if (opt.echo_key) {
        // The halves are separate pieces, so in chunked mode the key is cut across two chunks:
        // "abcde" goes as "ab" and then "cde" with the line end.
        const size_t half = key.size() / 2;
        pieces.insert(pieces.end(), {" key ", key.substr(0, half), key.substr(half) + "\r\n"});
    } else if (*result_word(code) != '\0') {
        pieces.push_back(std::string(" ") + result_word(code));
    }
    send_all(fd, build_answer(opt.body, "text/plain", pieces));
    log_line("--- answered update " + std::to_string(code) + " (" + body_mode_name(opt.body) + ")");
}

bool write_port_file(const std::string& path, int port) {
    if (path == "-") {
        std::printf("%d\n", port);
        return std::fflush(stdout) == 0;
    }
    // Written under a temporary name and renamed, so a reader never sees half a number.
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr)
        return false;
    const bool written = std::fprintf(f, "%d\n", port) > 0;
    // fclose comes first in the test so the file is closed even after a failed write; it also
    // reports errors that show up only when the buffer is flushed.
    if (std::fclose(f) != 0 || !written)
        return false;
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

// Returns 2 for bad options, a refused address or a log that cannot be opened, 3 when the pipe,
// the listener or the port file fails, and 0 after a normal stop, signals included.
int main(int argc, char** argv) {
    options opt;
    if (!parse_options(argc, argv, opt))
        return 2;

    in_addr listen_addr{};
    if (inet_pton(AF_INET, opt.listen.c_str(), &listen_addr) != 1 ||
        (ntohl(listen_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr,
                     "korvane-sim: refusing to listen on \"%s\": loopback (127.x.y.z) only\n",
                     opt.listen.c_str());
        return 2;
    }
    if (!opt.log_file.empty()) {
        log_out = std::fopen(opt.log_file.c_str(), "a");
        if (log_out == nullptr) {
            std::fprintf(stderr, "korvane-sim: cannot open log %s: %s\n", opt.log_file.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }

    // The pipe must exist before the handlers are installed, since the handler writes to it. Both
    // ends are non-blocking, so a burst of signals that fills the pipe cannot hang the handler.
    if (pipe(wake_pipe) != 0)
        return 3;
    fcntl(wake_pipe[0], F_SETFL, O_NONBLOCK);
    fcntl(wake_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Without this, a reader that closes the pipe behind the log or stdout would end the process;
    // the write then fails with an error instead.
    signal(SIGPIPE, SIG_IGN);

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    // Lets a new run bind a fixed port while connections of the last run are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(opt.port));
    addr.sin_addr = listen_addr;
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 8) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::fprintf(stderr, "korvane-sim: cannot listen on %s port %ld: %s\n", opt.listen.c_str(),
                     opt.port, std::strerror(errno));
        return 3;
    }
    // getsockname has overwritten addr with the bound address, so with --port 0 this is the port
    // the system chose.
    const int port = ntohs(addr.sin_port);
    log_line("--- listening on " + opt.listen + " port " + std::to_string(port));
    // Written only after listen has succeeded, so a script that finds the file can connect at
    // once.
    if (!opt.port_file.empty() && !write_port_file(opt.port_file, port)) {
        std::fprintf(stderr, "korvane-sim: cannot write port file %s\n", opt.port_file.c_str());
        return 3;
    }

    // One deadline for the whole run, handed to every wait: a slow or stalled client cannot keep
    // the simulator going past --max-seconds.
    const int64_t deadline_ms = now_ms() + opt.max_seconds * 1000;
    counters seen;
    // Only requests read in full count towards the limit; a connection that closes early does not
    // bring the end nearer.
    while (opt.max_requests == 0 || seen.requests < opt.max_requests) {
        if (wait_readable(listener, deadline_ms) == 0)
            break;
        const int conn = accept(listener, nullptr, nullptr);
        if (conn < 0)
            continue;
        serve(conn, opt, seen, deadline_ms);
        close(conn);
    }
    // Several reasons may hold at once; the signal is named first, then the request count, and the
    // time limit is what remains.
    if (stop_signal != 0)
        log_line("--- stopped by signal " + std::to_string(int(stop_signal)));
    else if (opt.max_requests != 0 && seen.requests >= opt.max_requests)
        log_line("--- stopped after " + std::to_string(seen.requests) + " requests");
    else
        log_line("--- stopped: time limit");
    close(listener);
    return 0;
}
