#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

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
