#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/hooks.h"
#include "platform/posix.h"
#include "tests/support/etc_dir.h"

namespace {

// Each test has an ETC folder of its own, so no lookup reaches the system's databases.
class etc_folder : public testing::Test {
protected:
    etc_dir etc_;
};

std::string dotted(const platform::host_entry* entry) {
    if (entry == nullptr)
        return "(none)";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, entry->addr.data(), text, sizeof text);
    return text;
}

}  // namespace

using host_lookup = etc_folder;

TEST_F(host_lookup, reads_names_and_aliases_from_the_hosts_file) {
    const std::string long_line = "10.0.0.99 " + std::string(1500, 'x') + " tail.example\n";
    etc_.write("hosts",
               "# comment line naming ghost.example\n"
               "127.0.0.1\tlocalhost loop # trailing comment.example\n"
               "::1 ip6only.example\n"
               "bogus bad.example\n"
               "198.51.100.7 first.example Alias.Example\n"
               "203.0.113.9 first.example\n" +
                   long_line +
                   "192.0.2.1 after-long.example\n"
                   "#192.0.2.2 commented.example\n"
                   "192.0.2.3");  // no line end, no name
    struct row {
        const char* name;
        const char* address;
    };
    // clang-format off
    const row rows[] = {
        {"localhost", "127.0.0.1"}, {"loop", "127.0.0.1"},
        {"first.example", "198.51.100.7"},   // the first entry wins
        {"alias.example", "198.51.100.7"},   // names compare without case
        {"after-long.example", "192.0.2.1"}, // an over-long line does not hide the next
        {"tail.example", "(none)"},          // nor is it read cut
        {"ip6only.example", "(none)"}, {"bad.example", "(none)"},
        {"commented.example", "(none)"}, {"ghost.example", "(none)"},
        {"trailing", "(none)"}, {"192.0.2.3", "(none)"}, {"nowhere.example", "(none)"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const platform::host_entry* entry = platform::posix_gethostbyname(r.name);
        EXPECT_EQ(r.address, dotted(entry));
        if (entry != nullptr)
            EXPECT_EQ(4, entry->addr_length);
        else
            EXPECT_EQ(10002, platform::posix_sock_errno());
    }
}

TEST_F(host_lookup, a_missing_file_finds_nothing_and_a_rewritten_one_is_read_anew) {
    EXPECT_EQ(nullptr, platform::posix_gethostbyname("localhost"));
    EXPECT_EQ(10002, platform::posix_sock_errno());
    etc_.write("hosts", "127.0.0.2 agent.example\n");
    EXPECT_EQ("127.0.0.2", dotted(platform::posix_gethostbyname("agent.example")));
    etc_.write("hosts", "127.0.0.3 agent.example\n");
    EXPECT_EQ("127.0.0.3", dotted(platform::posix_gethostbyname("agent.example")));
}

using service_lookup = etc_folder;

TEST_F(service_lookup, reads_names_aliases_and_protocols_from_the_services_file) {
    etc_.write("services",
               "# name port/proto aliases\n"
               "www-http\t8080/tcp http # web\n"
               "www-http 9090/udp\n"
               "alpha 70/udp\n"
               "alpha 71/tcp gamma delta\n"
               "broken x/tcp\n"
               "huge 70000/tcp\n"
               "noproto 75\n"
               "#hidden 76/tcp\n");
    struct row {
        const char* name;
        const char* proto;
        int port;  // -1: no entry
    };
    // clang-format off
    const row rows[] = {
        {"www-http", "tcp", 8080}, {"http", "tcp", 8080}, {"www-http", "udp", 9090},
        {"alpha", "tcp", 71}, {"delta", "tcp", 71}, {"alpha", nullptr, 70},
        {"WWW-HTTP", "tcp", -1},  // service names keep their case
        {"web", "tcp", -1}, {"broken", "tcp", -1}, {"huge", "tcp", -1},
        {"noproto", "tcp", -1}, {"hidden", "tcp", -1}, {"gamma", "udp", -1},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + "/" + (r.proto ? r.proto : "any"));
        const platform::serv_entry* entry = platform::posix_getservbyname(r.name, r.proto);
        if (r.port < 0) {
            EXPECT_EQ(nullptr, entry);
            EXPECT_EQ(10002, platform::posix_sock_errno());
        } else {
            ASSERT_NE(nullptr, entry);
            EXPECT_EQ(htons(static_cast<uint16_t>(r.port)), entry->port);  // network order
        }
    }
}

TEST_F(service_lookup, a_missing_file_finds_nothing_and_a_rewritten_one_is_read_anew) {
    EXPECT_EQ(nullptr, platform::posix_getservbyname("www-http", "tcp"));
    EXPECT_EQ(10002, platform::posix_sock_errno());
    etc_.write("services", "www-http 8001/tcp\n");
    ASSERT_NE(nullptr, platform::posix_getservbyname("www-http", "tcp"));
    EXPECT_EQ(htons(8001), platform::posix_getservbyname("www-http", "tcp")->port);
    // The ETC folder answers alone: the system's "http" entry is no stand-in for it.
    etc_.write("services", "gopher 70/tcp\n");
    EXPECT_EQ(nullptr, platform::posix_getservbyname("www-http", "tcp"));
}

TEST_F(service_lookup, entries_are_found_across_the_blocks_the_file_is_read_in) {
    // Filler lines of 64 bytes put the entry's line at each offset around the 4 KiB block the
    // file is read in, so it starts, straddles or ends at the boundary; a line too long to
    // read, with the name in its tail, straddles the next boundary and hides nothing after it.
    const std::string filler = "filler-" + std::string(48, 'f') + " 7/tcp\tx\n";
    ASSERT_EQ(64u, filler.size());
    for (size_t shift = 0; shift < 48; shift += 7) {
        SCOPED_TRACE(shift);
        std::string text(shift + 2, '-');  // a comment line of shift + 2 bytes
        text.front() = '#';
        text.back() = '\n';
        while (text.size() < 4096 - 32) text += filler;
        text += "www-http 8123/tcp\n";
        while (text.size() < 8192 - 600) text += filler;
        text += "toolong " + std::string(1200, 'y') + " www-http 9/tcp\n";
        text += "www-http 8124/udp\n";
        etc_.write("services", text);
        const platform::serv_entry* tcp = platform::posix_getservbyname("www-http", "tcp");
        ASSERT_NE(nullptr, tcp);
        EXPECT_EQ(htons(8123), tcp->port);
        const platform::serv_entry* udp = platform::posix_getservbyname("www-http", "udp");
        ASSERT_NE(nullptr, udp);
        EXPECT_EQ(htons(8124), udp->port);
    }
    // A NUL byte stops neither the search nor the next line.
    etc_.write("services", std::string("alpha 1/tcp\0 www-http 2/tcp\nwww-http 3/tcp\n", 44));
    ASSERT_NE(nullptr, platform::posix_getservbyname("www-http", "tcp"));
    EXPECT_EQ(htons(3), platform::posix_getservbyname("www-http", "tcp")->port);
}

namespace {

// The C library's lookups, stood in for: what was asked, and a fixed answer (port 1 or
// 127.9.9.9), so no test reaches the system's resolver or services database.
std::string library_asked;

const platform::host_entry* library_host(const char* name) {
    library_asked += std::string(library_asked.empty() ? "" : " ") + "host:" + name;
    static platform::host_entry entry;
    entry = platform::host_entry{};
    entry.addr_length = 4;
    entry.addr = {127, 9, 9, 9};
    return &entry;
}

const platform::serv_entry* library_service(const char* name, const char* proto) {
    library_asked += std::string(library_asked.empty() ? "" : " ") + "service:" + name + "/" +
                     (proto != nullptr ? proto : "any");
    if (std::string(name) != "http")
        return nullptr;
    static platform::serv_entry entry;
    entry.port = htons(1);
    return &entry;
}

// The system's files, as an ETC folder of the test's own holds them.
class system_files : public etc_folder {
protected:
    system_files() {
        platform::forget_system_answers();
        library_asked.clear();
    }
    ~system_files() override { platform::forget_system_answers(); }

    std::string file(const char* name) const { return etc_.path() + "/" + name; }

    // nsswitch.conf, hosts and services of the folder; the db source's file, db, there too.
    platform::system_databases databases() {
        nsswitch_ = file("nsswitch.conf");
        hosts_ = file("hosts");
        services_ = file("services");
        db_ = file("services.db");
        return {nsswitch_.c_str(), hosts_.c_str(),
                services_.c_str(), {db_.c_str(), "/nonexistent/services.db"},
                library_host,      library_service};
    }

    int port_of(const platform::system_databases& system, const char* name) {
        const platform::serv_entry* entry = platform::service_from_system(system, name, "tcp");
        return entry == nullptr ? -1 : ntohs(static_cast<uint16_t>(entry->port));
    }

private:
    std::string nsswitch_, hosts_, services_, db_;
};

}  // namespace

using name_switch = system_files;

TEST_F(name_switch, files_answer_first_only_where_the_library_would_read_them_first) {
    struct row {
        const char* text;
        bool db_present;  // the services.db of the db source
        bool hosts;
        bool services;
    };
    // clang-format off
    const row rows[] = {
        {"hosts: files dns\nservices: db files\n", false, true, true},  // Debian's
        {"hosts: files dns\nservices: db files\n", true, true, false},  // db answers first
        {"# hosts: dns\nhosts:\tfiles mdns4_minimal [NOTFOUND=return] dns # comment\n"
         "services: files\n", false, true, true},
        {"Hosts :files\nSERVICES: nis files\n", false, true, false},
        {"hosts: dns files\nservices: db [UNAVAIL=return] files\n", false, false, false},
        {"hosts: mymachines resolve [!UNAVAIL=return] files myhostname dns\n", false, false, false},
        {"hosts: files [SUCCESS=continue] dns\nservices: db db files\n", false, false, true},
        {"hosts: db files\nservices: files\nservices: nis\n", false, false, false},
        {"hosts: files\nhosts: dns\nservices: filesx\n", false, false, false},
        {"hosts files\nservices:\n", false, false, false},
        {"passwd: files\n", false, false, false},
    };
    // clang-format on
    int case_number = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::string name = "nsswitch" + std::to_string(case_number++) + ".conf";
        etc_.write(name, r.text);
        const std::string db = file("services.db");
        if (r.db_present)
            etc_.write("services.db", "");
        else
            std::remove(db.c_str());
        const char* const db_files[] = {db.c_str(), "/nonexistent/services.db"};
        const platform::switch_order order =
            platform::files_first(file(name.c_str()).c_str(), db_files);
        EXPECT_EQ(r.hosts, order.hosts);
        EXPECT_EQ(r.services, order.services);
    }
    const char* const none[] = {"/nonexistent/services.db"};
    const platform::switch_order missing =
        platform::files_first(file("no-such-nsswitch.conf").c_str(), none);
    EXPECT_FALSE(missing.hosts);
    EXPECT_FALSE(missing.services);
}

using system_hosts = system_files;

TEST_F(system_hosts, the_hosts_file_answers_and_the_library_has_the_rest) {
    etc_.write("nsswitch.conf", "hosts: files dns\n");
    etc_.write("hosts", "127.0.0.1 localhost\n::1 v6.example\n127.0.0.5 Agent.Example\n");
    const platform::system_databases system = databases();
    EXPECT_EQ("127.0.0.5", dotted(platform::host_from_system(system, "agent.example")));
    EXPECT_EQ("", library_asked);
    // Not in the file, or there for IPv6 alone: the library goes on to the next source.
    EXPECT_EQ("127.9.9.9", dotted(platform::host_from_system(system, "elsewhere.example")));
    EXPECT_EQ("127.9.9.9", dotted(platform::host_from_system(system, "v6.example")));
    EXPECT_EQ("host:elsewhere.example host:v6.example", library_asked);
}

TEST_F(system_hosts, another_source_first_leaves_every_name_to_the_library) {
    etc_.write("nsswitch.conf", "hosts: resolve files\n");
    etc_.write("hosts", "127.0.0.5 agent.example\n");
    EXPECT_EQ("127.9.9.9", dotted(platform::host_from_system(databases(), "agent.example")));
    EXPECT_EQ("host:agent.example", library_asked);
    // Without nsswitch.conf the library's own defaults decide.
    library_asked.clear();
    std::remove(file("nsswitch.conf").c_str());
    EXPECT_EQ("127.9.9.9", dotted(platform::host_from_system(databases(), "agent.example")));
    EXPECT_EQ("host:agent.example", library_asked);
}

// musl's way: no switch, so the files are read first and the library asked for the rest,
// whatever an nsswitch.conf beside them says.
TEST_F(system_hosts, without_a_switch_the_files_answer_first) {
    etc_.write("nsswitch.conf", "hosts: dns\nservices: nis\n");
    etc_.write("hosts", "127.0.0.5 agent.example\n");
    etc_.write("services", "http 8080/tcp\n");
    platform::system_databases system = databases();
    system.nsswitch = nullptr;
    EXPECT_EQ("127.0.0.5", dotted(platform::host_from_system(system, "agent.example")));
    EXPECT_EQ(8080, port_of(system, "www-http"));
    EXPECT_EQ("", library_asked);
    EXPECT_EQ("127.9.9.9", dotted(platform::host_from_system(system, "elsewhere.example")));
    EXPECT_EQ("host:elsewhere.example", library_asked);
}

using system_services = system_files;

TEST_F(system_services, www_http_falls_back_on_http_in_the_services_file) {
    etc_.write("nsswitch.conf", "services: db files\n");
    const platform::system_databases system = databases();
    struct row {
        const char* text;
        int port;
    };
    // clang-format off
    const row rows[] = {
        {"https 443/tcp\nhttp 80/udp\nhttp 80/tcp www\nhttp-alt 8080/tcp\n", 80},  // Debian's
        {"http 80/tcp www\nwww-http 8080/tcp\n", 8080},  // www-http wins, wherever it stands
        {"web 81/tcp http\nhttp 80/tcp\n", 81},           // the first entry of http
        {"http 82/tcp www-http\n", 82},
        {"# www-http 1/tcp\nhttp 83/tcp # www-http\n", 83},  // comments hold no names
    };
    // clang-format on
    int size = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // Each file of its own size: the answer kept for the last one must not stand.
        etc_.write("services", r.text + std::string(size++, '\n'));
        EXPECT_EQ(r.port, port_of(system, "www-http"));
    }
    EXPECT_EQ("", library_asked);
}

TEST_F(system_services, the_library_is_asked_when_the_file_does_not_answer) {
    etc_.write("nsswitch.conf", "services: db files\n");
    etc_.write("services", "gopher 70/tcp\n");
    const platform::system_databases system = databases();
    EXPECT_EQ(70, port_of(system, "gopher"));
    EXPECT_EQ(1, port_of(system, "www-http"));  // neither name there: the library's http
    EXPECT_EQ("service:www-http/tcp service:http/tcp", library_asked);
    library_asked.clear();
    EXPECT_EQ(-1, port_of(system, "finger"));
    EXPECT_EQ("service:finger/tcp", library_asked);
    EXPECT_EQ(10002, platform::posix_sock_errno());

    // A db database of services answers before the file.
    platform::forget_system_answers();
    library_asked.clear();
    etc_.write("services.db", "");
    EXPECT_EQ(-1, port_of(system, "gopher"));
    EXPECT_EQ("service:gopher/tcp", library_asked);
}

TEST_F(system_services, a_kept_answer_stands_until_the_file_changes) {
    etc_.write("nsswitch.conf", "services: files\n");
    etc_.write("services", "http 80/tcp\n");
    const platform::system_databases system = databases();
    EXPECT_EQ(80, port_of(system, "www-http"));
    EXPECT_EQ(80, port_of(system, "www-http"));
    etc_.write("services", "http 8081/tcp\n");  // another size
    EXPECT_EQ(8081, port_of(system, "www-http"));
    // Another name or protocol is not the one kept.
    etc_.write("services", "http 8081/tcp\nhttp 8082/udp\nwww 83/tcp\n");
    EXPECT_EQ(8081, port_of(system, "www-http"));
    EXPECT_EQ(83, port_of(system, "www"));
    const platform::serv_entry* udp = platform::service_from_system(system, "www-http", "udp");
    ASSERT_NE(nullptr, udp);
    EXPECT_EQ(htons(8082), udp->port);
    // Gone: nothing is kept for a file that is not there.
    std::remove(file("services").c_str());
    EXPECT_EQ(1, port_of(system, "www-http"));
    EXPECT_EQ("service:www-http/tcp service:http/tcp", library_asked);
    // nsswitch.conf changed: read again.
    library_asked.clear();
    etc_.write("services", "http 80/tcp\n");
    etc_.write("nsswitch.conf", "services: nis files\n");
    EXPECT_EQ(1, port_of(system, "www-http"));
    EXPECT_EQ("service:www-http/tcp service:http/tcp", library_asked);
}

// A database file that is not a regular file (a device that never ends, a FIFO whose open
// would wait for a writer, a folder) is refused unread: the lookup fails at once with
// SOCENODEV and names the file, with ETC and through the system's files alike, and the
// library, which would open it blocking, is never asked.
using refused_database = system_files;

TEST_F(refused_database, anything_but_a_regular_file_fails_the_lookup_at_once) {
    struct row {
        const char* kind;
        int (*make)(const std::string& path);
    };
    const row rows[] = {
        {"device", [](const std::string& path) { return symlink("/dev/zero", path.c_str()); }},
        {"fifo", [](const std::string& path) { return mkfifo(path.c_str(), 0600); }},
        {"folder", [](const std::string& path) { return mkdir(path.c_str(), 0700); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        for (const char* name : {"hosts", "services", "nsswitch.conf"}) {
            SCOPED_TRACE(name);
            etc_.write("nsswitch.conf", "hosts: files dns\nservices: files\n");
            etc_.write("hosts", "127.0.0.5 agent.example\n");
            etc_.write("services", "www-http 8080/tcp\n");
            const std::string path = file(name);
            ASSERT_EQ(0, std::remove(path.c_str()));
            ASSERT_EQ(0, r.make(path));
            platform::forget_system_answers();
            library_asked.clear();
            const bool hosts = std::string(name) != "services";
            const bool services = std::string(name) != "hosts";
            EXPECT_EQ(hosts ? "(none)" : "127.0.0.5",
                      dotted(platform::host_from_system(databases(), "agent.example")));
            EXPECT_EQ(services ? -1 : 8080, port_of(databases(), "www-http"));
            EXPECT_EQ(platform::SOCENODEV, platform::posix_sock_errno());
            EXPECT_EQ(path, platform::refused_database());
            EXPECT_EQ("", library_asked);
            if (std::string(name) != "nsswitch.conf") {  // the same file under ETC
                const platform::host_entry* entry = platform::posix_gethostbyname("agent.example");
                const platform::serv_entry* port = platform::posix_getservbyname("www-http", "tcp");
                EXPECT_EQ(hosts, entry == nullptr);
                EXPECT_EQ(services, port == nullptr);
                EXPECT_EQ(platform::SOCENODEV, platform::posix_sock_errno());
                EXPECT_EQ(path, platform::refused_database());
            }
            ASSERT_EQ(0, std::system(("rm -rf " + path).c_str()));
        }
    }
}

// Blocklists make hosts files of 100,000 lines and more: the last line is found.
TEST_F(host_lookup, a_hosts_file_of_many_lines_is_read_to_its_end) {
    std::string text;
    for (int i = 0; i < 150000; ++i) text += "0.0.0.0 ads" + std::to_string(i) + ".example\n";
    text += "127.0.0.8 last.example\n";
    etc_.write("hosts", text);
    EXPECT_EQ("127.0.0.8", dotted(platform::posix_gethostbyname("last.example")));
}
