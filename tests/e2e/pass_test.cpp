// Whole passes of the real agent binary against the real simulated service (korvane-sim),
// each in a scratch folder with its own KORVANE.INI and an ETC folder that maps both server
// names to 127.0.0.1, so nothing is looked up through the system's resolver.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/emulation.h"
#include "tests/support/etc_dir.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_process.h"

namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

const std::string found_line = "IP Address = " + address;
// Blank, & and = all need percent-encoding; the simulator answers 401 unless the key it
// decodes from the query is exactly this.
const std::string key = "Zq7&w=Pk 2";
const std::string key_start = "Zq7";  // neither the key nor its encoded form may show

// A dump row: offset, sixteen byte columns (a hyphen after the eighth when a ninth follows,
// blanks where the bytes ran out), a blank, sixteen characters, "  |"; 76 characters in all.
bool is_dump_row(const std::string& line) {
    const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (line.size() != 76 || line.compare(6, 2, "  ") != 0 || line.compare(56, 1, " ") != 0 ||
        line.compare(73, 3, "  |") != 0)
        return false;
    for (size_t i = 0; i < 6; ++i)
        if (!is_hex(line[i]))
            return false;
    bool ended = false;
    for (size_t k = 0; k < 16; ++k) {
        const std::string column = line.substr(8 + 3 * k, 3);
        if (column == "   ") {
            ended = true;
            continue;
        }
        const char after = k == 7 && line.substr(8 + 3 * 8, 3) != "   " ? '-' : ' ';
        if (ended || !is_hex(column[0]) || !is_hex(column[1]) || column[2] != after)
            return false;
    }
    return true;
}

std::string account_ini(int verbose, int period) {
    return "; test account\n"
           "QELNAME: home.qel.example\n"
           "EMAIL: me@mail.example\n"
           "QELKEY: " +
           key +
           "\n"
           "PERIOD: " +
           std::to_string(period) + "\nVERBOSE: " + std::to_string(verbose) + "\n";
}

class pass_test : public e2e_fixture {
protected:
    pass_test() : e2e_fixture(key) {}

    // Runs the agent to its end.
    child_exit run(std::string* console = nullptr) {
        child_program korvane(dir.path(), environment());
        EXPECT_TRUE(korvane.start());
        const child_exit end = finish(korvane);
        if (console != nullptr)
            *console = korvane.console();
        return end;
    }

    // The log file's lines without their time stamps.
    std::vector<std::string> logged() const { return log_texts(dir.read("KORVANE.LOG")); }
};

// The answers that end the agent or let it go on, with PERIOD 0: the lines after the server's
// answer, and the exit status.
struct result_row {
    const char* code;
    const char* answer;  // the body as the simulator sends it, logged as it stands
    std::vector<std::string> lines;
    int status;
};

class result_test : public pass_test, public testing::WithParamInterface<result_row> {};

TEST_P(result_test, writes_the_lines_of_the_result_and_ends_with_its_status) {
    const result_row& row = GetParam();
    start_sim({"--result", row.code});
    dir.write("KORVANE.INI", account_ini(0, 0));

    const child_exit end = run();

    EXPECT_EQ(row.status, end.status);
    std::vector<std::string> expected = {banner, found_line, row.answer};
    expected.insert(expected.end(), row.lines.begin(), row.lines.end());
    expected.push_back(normal_end);
    EXPECT_THAT(logged(), ElementsAreArray(expected));
    // The address is recorded before the update is sent, whatever the server answers; it
    // counts as accepted only after 200.
    EXPECT_EQ(address + "\n", dir.read("LASTIP.TXT"));
    EXPECT_EQ(
        (std::string(row.code) == "200" ? address : "") + "\nhome.qel.example\nme@mail.example\n",
        dir.read("ACCEPTED.TXT"));
    EXPECT_EQ(1u, update_requests(sim->stop()).size());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(served, result_test, testing::Values(
    result_row{"200", "200", {}, 0},
    result_row{"304", "304 nochg", {}, 0},
    result_row{"401", "401 badauth", {
        "*** ERROR - Incorrect \"email\" or \"qelkey\" in \"KORVANE.INI\" file.",
        "*** ERROR - Please correct the \"KORVANE.INI\" file before retrying."}, 1},
    result_row{"403", "403 abuse", {
        "*** ERROR - Too many updates with the same IP address.",
        "*** ERROR - Account blocked, Please contact QEL technical support."}, 1},
    result_row{"405", "405 badagent", {
        "*** ERROR - Prohibited User Agent.",
        "*** ERROR - Please call Halvard Computer Systems at +1-555-0142.",
        "*** ERROR - Or write to help@support.halvard.example."}, 1},
    result_row{"407", "407 blocked", {
        "*** ERROR - Host blocked.  Please contact QEL technical support."}, 1},
    result_row{"415", "415 locked", {
        "*** ERROR - Host name/account locked by customer.",
        "*** ERROR - Please contact QEL customer support."}, 1},
    result_row{"600", "600", {
        "*** ERROR 600 - Contact Halvard Computer Systems for QEL client update."}, 1}),
    [](const testing::TestParamInfo<result_row>& row_info) {
        return std::string("result_") + row_info.param.code;
    });
// clang-format on

// 414, 480, the passing faults (0, 429, 5xx, no answer at all) and answers with an HTTP status
// but no result number pause before the next pass, PERIOD 0 notwithstanding: a signal once the
// last warning is out proves the agent is waiting rather than stopping.
struct pause_row {
    const char* code;
    std::string answer;  // the body logged; empty for none
    std::vector<std::string> lines;
};

std::string error_page(const char* title) {
    return std::string("<html><head><title>") + title + "</title></head><body><h1>" + title +
           "</h1></body></html>";
}

class pause_test : public pass_test, public testing::WithParamInterface<pause_row> {};

TEST_P(pause_test, the_result_pauses_until_a_signal_ends_the_agent) {
    const pause_row& row = GetParam();
    dir.write("KORVANE.INI", account_ini(0, 0));
    start_sim({"--result", row.code});
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    // The console copy is cut at 53 characters; the start of the line is enough to wait on.
    ASSERT_TRUE(korvane.signal_when(row.lines.back().substr(0, 40), SIGTERM, run_deadline))
        << korvane.console();
    const child_exit end = korvane.wait(1s);

    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(8, end.status) << korvane.errors();
    std::vector<std::string> expected = {banner, found_line};
    if (!row.answer.empty())
        expected.push_back(row.answer);
    expected.insert(expected.end(), row.lines.begin(), row.lines.end());
    expected.insert(expected.end(), {"CTRL/C typed.", "Program Shutdown"});
    EXPECT_THAT(logged(), ElementsAreArray(expected));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(served, pause_test, testing::Values(
    pause_row{"414", "414 toosoon", {"** WARNING - IP Blocked; Same IP Address Updating < 1 Minute.",
                                     "** WARNING - Automatic Retry in 60 seconds..."}},
    pause_row{"480", "480 expired", {"*** WARNING - Account expired.",
                                     "*** WARNING - Automatic retry in 24 hours."}},
    pause_row{"0", "0", {"** WARNING - Update server answered 0; retry in 5 minutes."}},
    pause_row{"reset", "", {"** WARNING - Update server silent; retry in 5 minutes."}},
    pause_row{"503", "503 Service Unavailable", {"** WARNING - Update server answered 503; retry in 5 minutes."}},
    pause_row{"429", "429 Too Many Requests", {"** WARNING - Update server answered 429; retry in 5 minutes."}},
    pause_row{"page301", error_page("301 Moved Permanently"), {
        std::string("** WARNING - Update server answered HTTP 301, moved to https://") +
        KORVANE_TEST_UPDATE_HOST + "/webclient/qelperl.html; no result; retry in 5 minutes."}},
    pause_row{"page404", error_page("404 Not Found"), {"** WARNING - Update server answered HTTP 404; no result; retry in 5 minutes."}}),
    [](const testing::TestParamInfo<pause_row>& row_info) {
        return std::string("result_") + row_info.param.code;
    });
// clang-format on

// How the settings file's text reaches the update server: what the simulator decoded from the
// query, and the raw query as it arrived. Every row also carries the key, which the simulator
// must decode exactly or it answers 401.
struct settings_row {
    const char* name;
    const char* account;  // the account lines, PERIOD 0 follows
    const char* qelname;  // as the simulator decoded them
    const char* email;
    const char* raw;  // a piece of the request line as sent
};

class settings_test : public pass_test, public testing::WithParamInterface<settings_row> {};

TEST_P(settings_test, the_update_server_receives_the_values_as_written) {
    const settings_row& row = GetParam();
    start_sim({"--result", "200"});
    dir.write("KORVANE.INI", std::string(row.account) + "\nQELKEY: " + key + "\nPERIOD: 0\n");

    const child_exit end = run();

    EXPECT_EQ(0, end.status) << dir.read("KORVANE.LOG");
    const std::string sim_log = sim->stop();
    EXPECT_THAT(sim_log, HasSubstr(std::string("    qelname = \"") + row.qelname + "\"\n"));
    EXPECT_THAT(sim_log, HasSubstr(std::string("    email = \"") + row.email + "\"\n"));
    EXPECT_THAT(sim_log, HasSubstr("    qelkey = \"********\" (matches)\n"));
    const std::vector<std::string> requests = update_requests(sim_log);
    ASSERT_EQ(1u, requests.size());
    EXPECT_THAT(requests[0], HasSubstr(row.raw));
    EXPECT_THAT(requests[0], HasSubstr("&qelkey=********&ipaddress=198.51.100.23"
                                       "&system=qeldns&info=1 HTTP/1.0"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ini, settings_test, testing::Values(
    settings_row{"key_case", "qelname: home.qel.example\nEmail: me@mail.example",
                 "home.qel.example", "me@mail.example",
                 "GET /webclient/qelperl.html?qelname=home.qel.example&email=me@mail.example&"},
    settings_row{"folded_blanks", "  QELNAME \t:   my \t  home   \nEMAIL:me@mail.example\t",
                 "my home", "me@mail.example", "?qelname=my%20home&email=me@mail.example&"},
    settings_row{"comments",
                 "; QELNAME: commented.example\nQELNAME: home.qel.example ; not: this\n"
                 "EMAIL: me@mail.example;x",
                 "home.qel.example", "me@mail.example", "?qelname=home.qel.example&"},
    settings_row{"colon_in_value", "QELNAME: home.qel.example\nEMAIL: me:you@mail.example",
                 "home.qel.example", "me:you@mail.example", "&email=me%3Ayou@mail.example&"},
    settings_row{"later_key_wins",
                 "QELNAME: first.example\nEMAIL: me@mail.example\nQELNAME: second.example\n"
                 "QELNAME:\n",
                 "second.example", "me@mail.example", "?qelname=second.example&"},
    settings_row{"blank_ampersand_equals", "QELNAME: a b&c=d\nEMAIL: x=y&z@mail.example",
                 "a b&c=d", "x=y&z@mail.example",
                 "?qelname=a%20b%26c%3Dd&email=x%3Dy%26z@mail.example&"}),
    [](const testing::TestParamInfo<settings_row>& row_info) { return row_info.param.name; });
// clang-format on

// Short account values, so the masked key falls within the 70 characters of the trace line.
const char* const short_account =
    "QELNAME: h\nEMAIL: e@x.ex\nQELKEY: Zq7&w=Pk 2\nPERIOD: 0\nVERBOSE: ";

TEST_F(pass_test, verbose_1_traces_both_exchanges_with_the_key_masked) {
    start_sim({"--result", "200"});
    dir.write("KORVANE.INI", std::string(short_account) + "1\n");
    std::string console;

    EXPECT_EQ(0, run(&console).status);

    const std::string port = std::to_string(sim->port());
    const std::vector<std::string> lines = logged();
    for (const std::string& line : {
             "Attempting to connect with \"" + echo_name + "\" using port 0.",
             "Host name \"" + echo_name + "\" translated to \"127.0.0.1\".",
             "Connected to \"" + echo_name + "\" port " + port + ".",
             std::string("CREQ> GET / HTTP/1.0"),
             "CHDR> Host: " + echo_name,
             std::string("CHDR> Connection: keep-alive"),
             std::string("CHDR> "),
             std::string("SRSP> HTTP/1.0 200 OK"),
             std::string("SHDR> Content-Type: text/html"),
             std::string("SHDR> "),
             found_line,
             "Connected to \"" + update_name + "\" port " + port + ".",
             std::string("CREQ> GET /webclient/qelperl.html?qelname=h&email=e@x.ex&qelkey="
                         "********&ipa"),
             "CHDR> Host: " + update_name,
             std::string("SHDR> Content-Length: 3"),
             std::string("200"),
         }) {
        EXPECT_THAT(lines, Contains(line));
    }
    EXPECT_THAT(dir.read("KORVANE.LOG"), Not(HasSubstr("-----")));  // no dumps below 2
    EXPECT_THAT(dir.read("KORVANE.LOG"), Not(HasSubstr(key_start)));
    EXPECT_THAT(console, Not(HasSubstr(key_start)));
}

TEST_F(pass_test, verbose_2_dumps_settings_and_every_line_to_the_log_only) {
    start_sim({"--result", "200"});
    dir.write("KORVANE.INI", std::string(short_account) + "2\n");
    std::string console;

    EXPECT_EQ(0, run(&console).status);

    const std::string log = dir.read("KORVANE.LOG");
    EXPECT_THAT(log, HasSubstr("Parsed KORVANE.INI Contents:\n"
                               "   Qelname: h\n"
                               "   Email: e@x.ex\n"
                               "   Qelkey: ********\n"
                               "   Period: 0 hours\n"
                               "   Verbose: 2\n"));
    const std::string rule(73, '-');
    EXPECT_THAT(log, HasSubstr(rule +
                               "\n"
                               "000000  43 6F 6E 6E 65 63 74 69-6F 6E 3A 20 6B 65 65 70  "
                               "Connection: keep  |\n"
                               "000010  2D 61 6C 69 76 65 0D 0A                          "
                               "-alive..          |\n" +
                               rule + "\n\n"));
    // Every dump row has the one shape, whatever bytes it shows.
    int rows = 0;
    for (const std::string& line : log_lines(log)) {
        if (line.size() > 8 && line.compare(6, 2, "  ") == 0 &&
            line.find_first_not_of("0123456789ABCDEF") == 6) {
            ++rows;
            EXPECT_TRUE(is_dump_row(line)) << line;
        }
    }
    EXPECT_GT(rows, 10);
    // The request line's dump shows the mask, never the key in either form.
    EXPECT_THAT(log, HasSubstr("2A 2A 2A 2A 2A 2A  ex&qelkey=******  |\n"
                               "000040  2A 2A 26 69 70 61"));
    EXPECT_THAT(log, Not(HasSubstr(key_start)));
    EXPECT_THAT(console, Not(HasSubstr(key_start)));
    EXPECT_THAT(console, Not(HasSubstr("Parsed KORVANE.INI")));
    EXPECT_THAT(console, Not(HasSubstr(rule)));
}

// Each body mode of the simulator, for both the echo page and the update answer.
struct body_row {
    const char* mode;
    const char* sign;  // a line only this mode writes, for the update answer
};

class body_test : public pass_test, public testing::WithParamInterface<body_row> {};

TEST_P(body_test, the_agent_reads_the_body_to_its_end) {
    const body_row& row = GetParam();
    dir.write("KORVANE.INI", account_ini(1, 0));
    start_sim({"--result", "200", "--body", row.mode});

    EXPECT_EQ(0, run().status);

    EXPECT_THAT(logged(), Contains(row.sign));
    EXPECT_THAT(logged(), Contains(found_line));
    EXPECT_THAT(logged(), Contains("200"));
    EXPECT_EQ(address + "\n", dir.read("LASTIP.TXT"));
    EXPECT_EQ(1u, update_requests(sim->stop()).size());
}

INSTANTIATE_TEST_SUITE_P(modes, body_test,
                         testing::Values(body_row{"counted", "SHDR> Content-Length: 3"},
                                         body_row{"chunked", "Chunk Size = 3."},
                                         body_row{"close", "SBDY> 200"}),
                         [](const testing::TestParamInfo<body_row>& row_info) {
                             return std::string(row_info.param.mode);
                         });

// A hostile pair of servers: the echo page names addresses no host has before the real one,
// and the update answer repeats the key split in two (two chunks when chunked). Each mode,
// at VERBOSE 0: the real address, and the key masked in each piece, nowhere in the clear.
struct hostile_row {
    const char* mode;
    std::vector<std::string> answer;  // the lines the update answer gives in the log
};

class hostile_pass_test : public pass_test, public testing::WithParamInterface<hostile_row> {};

TEST_P(hostile_pass_test, the_key_split_by_the_server_and_decoy_addresses_never_show) {
    const hostile_row& row = GetParam();
    dir.write("KORVANE.INI", account_ini(0, 0));
    start_sim({"--result", "200", "--body", row.mode, "--decoys", "--echo-key"});

    std::string console;
    EXPECT_EQ(0, run(&console).status);

    std::vector<std::string> expected = {banner, found_line};
    expected.insert(expected.end(), row.answer.begin(), row.answer.end());
    expected.push_back(normal_end);
    EXPECT_THAT(logged(), ElementsAreArray(expected));
    EXPECT_EQ(address + "\n", dir.read("LASTIP.TXT"));
    for (const std::string& half : {key.substr(0, 5), key.substr(5)}) {
        EXPECT_THAT(dir.read("KORVANE.LOG"), Not(HasSubstr(half)));
        EXPECT_THAT(console, Not(HasSubstr(half)));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(modes, hostile_pass_test, testing::Values(
    hostile_row{"counted", {"200 key ********\r", ""}},
    hostile_row{"chunked", {"200", " key ", "*****", "*****\r", ""}},
    hostile_row{"close", {"200 key ********\r", ""}}),
    [](const testing::TestParamInfo<hostile_row>& row_info) {
        return std::string(row_info.param.mode);
    });
// clang-format on

// The key echoed by the update server in each escape an encoder writes, in a header line and
// in the body, whole in one piece or cut inside an escape between two chunks, at VERBOSE 0
// and 2, from the scripted peer: never in the log, its dumps or the console.
const std::string escaped_key = "Zq7&w<x>y\"z'/a b\\c";

std::string spelled(const std::string& plain, const std::string& kind) {
    const auto hex = [](unsigned char c, const char* digits) {
        return std::string{digits[c >> 4], digits[c & 15]};
    };
    std::string out;
    for (const char ch : plain) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c)) {
            out += ch;
            continue;
        }
        const std::string decimal = std::to_string(c);
        const char* named = c == '&'   ? "amp"
                            : c == '<' ? "lt"
                            : c == '>' ? "gt"
                            : c == '"' ? "quot"
                                       : nullptr;
        if (kind == "decimal")
            out += "&#" + decimal + ";";
        else if (kind == "decimal, zeros, no ;")
            out += "&#00" + decimal;
        else if (kind == "hex")
            out += "&#x" + hex(c, "0123456789abcdef") + ";";
        else if (kind == "HEX, zeros")
            out += "&#X00" + hex(c, "0123456789ABCDEF") + ";";
        else if (kind == "named, upper case" && (named != nullptr || c == '\''))
            for (const char letter : "&" + std::string(named != nullptr ? named : "apos") + ";")
                out += char(std::toupper(static_cast<unsigned char>(letter)));
        else if (kind == "named, upper case")
            out += "&#" + decimal + ";";
        else if (kind == "named, no ;")
            out += named != nullptr ? "&" + std::string(named)
                   : c == '\''      ? "&#39;"
                                    : std::string(1, ch);
        else if (kind == "json")
            out += c == '"'    ? "\\\""
                   : c == '\\' ? "\\\\"
                   : c == '/'  ? "\\/"
                   : c == ' '  ? " "
                               : "\\u00" + hex(c, "0123456789abcdef");
        else if (kind == "JSON")
            out += "\\u00" + hex(c, "0123456789ABCDEF");
        else if (kind == "form")
            out += c == ' ' ? "+" : "%" + hex(c, "0123456789ABCDEF");
        else if (kind == "percent twice")
            out += "%25" + hex(c, "0123456789abcdef");
    }
    return out;
}

struct escape_row {
    const char* kind;
    int verbose;
    bool split;  // the body in two chunks, cut inside an escape
};

class key_escape_test : public pass_test, public testing::WithParamInterface<escape_row> {};

TEST_P(key_escape_test, the_echoed_key_never_shows) {
    const escape_row& row = GetParam();
    const std::string echoed = spelled(escaped_key, row.kind);
    ASSERT_NE(echoed, escaped_key);
    const std::string page = "Current IP Address: " + address + "\r\n";
    const std::string body = "200 " + echoed + "\r\n";
    std::string head = "HTTP/1.0 200 OK\r\nX-Echo: " + echoed + "\r\n";
    std::string answer;
    if (row.split) {
        // Two bytes into the first escape past the middle: the cut falls inside it.
        const size_t cut = body.find_first_of("&\\%", body.size() / 2) + 2;
        const auto chunk = [](const std::string& text) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", text.size());
            return size + text + "\r\n";
        };
        answer = head + "Transfer-Encoding: chunked\r\n\r\n" + chunk(body.substr(0, cut)) +
                 chunk(body.substr(cut)) + "0\r\n\r\n";
    } else {
        answer = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    using namespace fake_http;
    fake_http_server server(
        {{read_request(), send_bytes("HTTP/1.0 200 OK\r\nContent-Length: " +
                                     std::to_string(page.size()) + "\r\n\r\n" + page)},
         {read_request(), send_bytes(answer)}});
    etc.write("hosts", "127.0.0.1 " + echo_name + " " + update_name + "\n");
    etc.set_port(server.port());
    dir.write("KORVANE.INI",
              "QELNAME: home.qel.example\nEMAIL: me@mail.example\nQELKEY: " + escaped_key +
                  "\nPERIOD: 0\nVERBOSE: " + std::to_string(row.verbose) + "\n");

    std::string console;
    EXPECT_EQ(0, run(&console).status);
    const std::string log = dir.read("KORVANE.LOG");
    if (!row.split && row.verbose == 0) {
        EXPECT_THAT(logged(), ElementsAreArray(std::vector<std::string>{
                                  banner, found_line, "200 ********\r", "", normal_end}));
    }
    EXPECT_THAT(log, HasSubstr("********"));
    for (const std::string& shown : {log, console}) {
        EXPECT_THAT(shown, Not(HasSubstr("Zq7")));
        EXPECT_THAT(shown, Not(HasSubstr("5A 71 37")));  // nor in a dump's columns
        EXPECT_THAT(shown, Not(HasSubstr(echoed.substr(3, 12))));
    }
    EXPECT_EQ(2u, server.requests().size());
}

std::vector<escape_row> escape_rows() {
    std::vector<escape_row> rows;
    for (const char* kind :
         {"decimal", "decimal, zeros, no ;", "hex", "HEX, zeros", "named, upper case",
          "named, no ;", "json", "JSON", "form", "percent twice"})
        for (const int verbose : {0, 2})
            for (const bool split : {false, true}) rows.push_back({kind, verbose, split});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(escapes, key_escape_test, testing::ValuesIn(escape_rows()),
                         [](const testing::TestParamInfo<escape_row>& row_info) {
                             const escape_row& row = row_info.param;
                             std::string name = row.kind;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name + "_verbose_" + std::to_string(row.verbose) +
                                    (row.split ? "_split" : "_whole");
                         });

// An echo page of 74,000 lines of an address, close-delimited: 16 "IP Address" lines and one
// that counts the rest, the address recorded, and the update sent once.
TEST_F(pass_test, a_page_of_many_address_lines_logs_a_few) {
    std::string page;
    for (int i = 0; i < 74'000; ++i) page += address + "\n";
    using namespace fake_http;
    fake_http_server server({{read_request(), send_bytes("HTTP/1.0 200 OK\r\n\r\n" + page)},
                             {read_request(), send_bytes("HTTP/1.0 200 OK\r\n\r\n200\r\n")}});
    etc.write("hosts", "127.0.0.1 " + echo_name + " " + update_name + "\n");
    etc.set_port(server.port());
    dir.write("KORVANE.INI", account_ini(0, 0));
    EXPECT_EQ(0, run().status);
    std::vector<std::string> expected = {banner};
    for (int i = 0; i < 16; ++i) expected.push_back(found_line);
    expected.insert(expected.end(), {"73984 more \"IP Address\" lines of this page not logged.",
                                     "200\r", "", normal_end});
    EXPECT_THAT(logged(), ElementsAreArray(expected));
    EXPECT_EQ(address + "\n", dir.read("LASTIP.TXT"));
    EXPECT_EQ(2u, server.requests().size());
}

// The update server cannot be reached: no exchange, so the result is 0, a passing outage: the
// agent pauses for five minutes, until a signal ends it.
struct unreachable_row {
    const char* name;
    std::string hosts;
    std::string error;
};

class unreachable_test : public pass_test, public testing::WithParamInterface<unreachable_row> {};

TEST_P(unreachable_test, the_update_server_gives_result_0_and_a_pause) {
    const unreachable_row& row = GetParam();
    if (row.name == std::string("refused"))
        SKIP_WHERE_SO_ERROR_IS_UNTRANSLATED();
    dir.write("KORVANE.INI", account_ini(0, 0));
    start_sim({"--result", "200"}, row.hosts);
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.signal_when("** WARNING - Update server silent", SIGTERM, run_deadline))
        << korvane.console();

    EXPECT_EQ(8, korvane.wait(1s).status) << korvane.errors();
    EXPECT_THAT(logged(), ElementsAreArray(std::vector<std::string>{
                              banner, found_line, row.error,
                              "** WARNING - Update server silent; retry in 5 minutes.",
                              "CTRL/C typed.", "Program Shutdown"}));
    EXPECT_EQ(0u, update_requests(sim->stop()).size());
}

INSTANTIATE_TEST_SUITE_P(
    update_server, unreachable_test,
    testing::Values(unreachable_row{"not_in_hosts", "127.0.0.1 " + echo_name,
                                    "*** ERROR in connect_socket() - no DNS record for \"" +
                                        update_name + "\"."},
                    // Nothing listens on 127.0.0.2: the connection is refused.
                    unreachable_row{"refused",
                                    "127.0.0.1 " + echo_name + "\n127.0.0.2 " + update_name,
                                    "*** ERROR in connect_socket() - \"" + update_name +
                                        "\" is not accepting connections at this time."}),
    [](const testing::TestParamInfo<unreachable_row>& row_info) { return row_info.param.name; });

TEST_F(pass_test, an_unchanged_address_sends_no_update) {
    start_sim({"--result", "200"});
    dir.write("KORVANE.INI", account_ini(0, 0));
    dir.write("LASTIP.TXT", address + "\r\n");

    EXPECT_EQ(0, run().status);

    EXPECT_THAT(logged(), ElementsAreArray({banner, found_line.c_str(), normal_end}));
    const std::string sim_log = sim->stop();
    EXPECT_THAT(sim_log, HasSubstr("(echo)"));
    EXPECT_EQ(0u, update_requests(sim_log).size());
}

// --force: the address is the one recorded, yet the first pass sends the update.
TEST_F(pass_test, force_sends_the_update_for_an_unchanged_address) {
    start_sim({"--result", "200"});
    dir.write("KORVANE.INI", account_ini(0, 0));
    dir.write("LASTIP.TXT", address + "\r\n");
    child_program korvane(dir.path(), environment(), KORVANE_BINARY, {"--force"});
    ASSERT_TRUE(korvane.start());
    const child_exit end = korvane.wait(run_deadline);

    EXPECT_EQ(0, end.status) << korvane.errors();
    const std::vector<std::string> sent = update_requests(sim->stop());
    ASSERT_EQ(1u, sent.size());
    EXPECT_THAT(sent[0], HasSubstr("&ipaddress=" + address + "&"));
}

// SIGUSR1 ("check now", systemctl reload) ends the hour's pause: the second pass comes at once
// and finds the new address.
TEST_F(pass_test, sigusr1_ends_the_pause_and_a_pass_follows_at_once) {
    start_sim({"--addresses", address + ",203.0.113.9", "--result", "200"});
    dir.write("KORVANE.INI", account_ini(0, 1));
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.wait_for(found_line, run_deadline)) << korvane.console();
    // Sent at once, the check waits out the 10 seconds after the last echo request.
    korvane.send_signal(SIGUSR1);
    ASSERT_TRUE(korvane.signal_when("IP Address = 203.0.113.9", SIGTERM, 20s)) << korvane.console();
    EXPECT_EQ(8, korvane.wait(5s).status);

    EXPECT_THAT(korvane.console(), HasSubstr(" seconds, 10 after the last check."));
    const std::string sim_log = sim->stop();
    EXPECT_THAT(sim_log, HasSubstr("--- answered echo 203.0.113.9"));
}

// A storm of checks after an update that got no answer: 300 SIGUSR1 in a row give one
// further echo request, 10 seconds after the first, and no update request within the minute
// after the first one, with one line for each wait.
TEST_F(pass_test, a_storm_of_checks_is_spaced) {
    start_sim({"--result", "reset"});
    dir.write("KORVANE.INI", account_ini(0, 1));
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.wait_for("Update server silent", run_deadline)) << korvane.console();
    for (int i = 0; i < 300; ++i) korvane.send_signal(SIGUSR1);
    ASSERT_TRUE(korvane.wait_for("Updating in ", 20s)) << korvane.console();
    korvane.send_signal(SIGTERM);
    EXPECT_EQ(8, korvane.wait(5s).status);
    const std::vector<std::string> lines = log_texts(korvane.console());
    EXPECT_EQ(1u, count_of(korvane.console(), ", 10 after the last check."));
    EXPECT_EQ(1u, count_of(korvane.console(), ", a minute after the same one."));
    const std::string sim_log = sim->stop();
    EXPECT_EQ(2u, count_of(sim_log, "(echo)"));
    EXPECT_EQ(1u, update_requests(sim_log).size());
}

// A signal ends the agent at once wherever its main thread waits: in the period's pause, or
// inside an exchange with a server that has stopped answering.
struct signal_row {
    const char* name;
    std::vector<std::string> sim_args;
    const char* last_ip;  // the address file before the run
    const char* wait_for;
    int sig;
};

class signal_test : public pass_test, public testing::WithParamInterface<signal_row> {};

TEST_P(signal_test, the_agent_ends_with_status_8) {
    const signal_row& row = GetParam();
    dir.write("KORVANE.INI", account_ini(1, 1));
    dir.write("LASTIP.TXT", row.last_ip);
    start_sim(row.sim_args);
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.signal_when(row.wait_for, row.sig, run_deadline)) << korvane.console();
    const child_exit end = korvane.wait(1s);

    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(8, end.status) << korvane.errors();
    const std::vector<std::string> lines = logged();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("CTRL/C typed.", lines[lines.size() - 2]);
    EXPECT_EQ("Program Shutdown", lines.back());
    EXPECT_THAT(lines, Not(Contains(normal_end)));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(waiting, signal_test, testing::Values(
    signal_row{"in_the_pause", {"--result", "200"}, "198.51.100.23\n", "IP Address = ", SIGTERM},
    signal_row{"in_a_stalled_echo", {"--stall", "echo"}, "", "CHDR> Connection: keep-alive",
               SIGINT},
    signal_row{"in_a_stalled_update", {"--stall", "update"}, "",
               "CREQ> GET /webclient/qelperl.html?qelname=", SIGTERM}),
    [](const testing::TestParamInfo<signal_row>& row_info) { return row_info.param.name; });
// clang-format on

// A server that accepts and never answers: the watchdog cancels the receive after 30 seconds,
// the pass finds no address and pauses, and a signal ends the agent there.
TEST_F(pass_test, the_watchdog_cancels_a_stalled_receive_after_30_seconds) {
    start_sim({"--stall", "echo"});
    dir.write("KORVANE.INI", account_ini(0, 0));
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    const auto started = std::chrono::steady_clock::now();

    // The Monitor Thread's time-out line and the receive's failure line come in either order:
    // wait for both before ending the agent.
    ASSERT_TRUE(korvane.wait_for("Timed out operation on socket", 45s)) << korvane.console();
    ASSERT_TRUE(korvane.signal_when("in sogetc() reading socket", SIGTERM, 15s))
        << korvane.console();
    const auto waited = std::chrono::steady_clock::now() - started;
    const child_exit end = korvane.wait(1s);

    EXPECT_EQ(8, end.status) << korvane.errors();
    EXPECT_GE(waited, 28s);  // not a speed check: the cancel must not come early
    const std::vector<std::string> lines = logged();
    const std::string timed_out = "*** ERROR - Timed out operation on socket ";
    const std::string receive = "*** ERROR 10004 in sogetc() reading socket ";
    std::string timed_out_socket;  // the socket numbers, with the full stop after them
    std::string receive_socket;
    for (const std::string& line : lines) {
        if (line.rfind(timed_out, 0) == 0)
            timed_out_socket = line.substr(timed_out.size());
        if (line.rfind(receive, 0) == 0)
            receive_socket = line.substr(receive.size());
    }
    EXPECT_NE("", timed_out_socket) << dir.read("KORVANE.LOG");
    EXPECT_EQ(timed_out_socket, receive_socket);
    EXPECT_THAT(lines, Not(Contains(found_line)));
    EXPECT_EQ("Program Shutdown", lines.back());
}

}  // namespace
