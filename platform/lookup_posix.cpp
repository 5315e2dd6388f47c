// The hosts and services lookups. With ETC set, the agent reads $ETC/hosts and $ETC/services
// itself, so a test or a demo can name its own servers without the system's resolver.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hooks.h"
#include "platform/posix.h"

namespace platform {

namespace {

// Each thread's last answer, which the caller reads through the returned pointer.
thread_local host_entry found_host;
thread_local serv_entry found_service;

// The next field of a line split at blanks, as strtok_r splits it: the field ends in a NUL,
// *cursor moves past it; nullptr when no field is left. Local, like the compare below: the
// C library's versions sit on pages the agent touches for nothing else, and each page
// mapped counts towards its peak memory.
char* next_field(char** cursor) {
    char* p = *cursor;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    char* field = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    if (*p != '\0')
        *p++ = '\0';
    *cursor = p;
    return field;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// strcasecmp(a, b) == 0 in the C locale, which the agent never leaves.
bool equal_ignoring_case(const char* a, const char* b) {
    for (; ascii_lower(*a) == ascii_lower(*b); ++a, ++b) {
        if (*a == '\0')
            return true;
    }
    return false;
}

bool name_in_list(const char* name, char* rest, bool ignore_case) {
    for (char* token = next_field(&rest); token != nullptr; token = next_field(&rest)) {
        if (ignore_case ? equal_ignoring_case(token, name) : std::strcmp(token, name) == 0)
            return true;
    }
    return false;
}

// Reads the database file line by line into a fixed buffer, dropping comments; an over-long
// line is skipped whole, since a cut name could match what the line never said. Calls
// match(line) for each line until it returns true. Returns true when a line matched;
// otherwise false, with the thread's error set: why the file could not be opened, or 10002
// (ENOENT) when no line matched, since BSD has no number for "no such name".
template <typename match_function>
bool scan_database(const char* file, match_function match) {
    const char* etc = std::getenv("ETC");
    // ETC/file, joined by hand: the C library's formatter would map pages for this alone.
    std::array<char, 512> path{};
    const size_t etc_length = std::strlen(etc);
    const size_t file_length = std::strlen(file);
    if (etc_length + 1 + file_length >= path.size()) {
        set_sock_error(ENAMETOOLONG);
        return false;
    }
    std::memcpy(path.data(), etc, etc_length);
    path[etc_length] = '/';
    std::memcpy(path.data() + etc_length + 1, file, file_length + 1);
    std::FILE* in = std::fopen(path.data(), "re");
    if (in == nullptr) {
        set_sock_error(errno);
        return false;
    }
    std::array<char, 1024> line{};
    bool skipping = false;
    bool found = false;
    while (!found && std::fgets(line.data(), static_cast<int>(line.size()), in) != nullptr) {
        bool whole = std::strchr(line.data(), '\n') != nullptr || std::feof(in);
        bool was_skipping = skipping;
        skipping = !whole;
        if (was_skipping || !whole)
            continue;
        if (char* hash = std::strchr(line.data(), '#'))
            *hash = '\0';
        if (match(line.data()))
            found = true;
    }
    std::fclose(in);
    if (!found)
        set_sock_error(ENOENT);
    return found;
}

// hosts(5): an address, then the host's names.
const host_entry* host_from_file(const char* name) {
    in_addr address{};
    const bool found = scan_database("hosts", [&](char* line) {
        char* rest = line;
        char* first = next_field(&rest);
        if (first == nullptr || inet_pton(AF_INET, first, &address) != 1)
            return false;  // IPv6 and malformed entries are not ours
        return name_in_list(name, rest, true);
    });
    if (!found)
        return nullptr;
    found_host = host_entry{};
    found_host.addr_length = 4;
    std::memcpy(found_host.addr.data(), &address, 4);
    return &found_host;
}

// A port of 1 to 5 digits, up to 65535, followed by "/".
bool parse_port(const char* text, const char** after, int32_t* port) {
    int32_t value = 0;
    int digits = 0;
    while (*text >= '0' && *text <= '9') {
        if (++digits > 5)
            return false;
        value = value * 10 + (*text - '0');
        ++text;
    }
    if (digits == 0 || value > 65535 || *text != '/')
        return false;
    *after = text + 1;
    *port = value;
    return true;
}

// services(5): "name port/proto aliases".
const serv_entry* service_from_file(const char* name, const char* proto) {
    int32_t port = 0;
    const bool found = scan_database("services", [&](char* line) {
        char* rest = line;
        char* official = next_field(&rest);
        char* port_proto = official == nullptr ? nullptr : next_field(&rest);
        if (port_proto == nullptr)
            return false;
        const char* entry_proto = nullptr;
        if (!parse_port(port_proto, &entry_proto, &port))
            return false;
        if (proto != nullptr && std::strcmp(entry_proto, proto) != 0)
            return false;
        if (std::strcmp(official, name) == 0)
            return true;
        return name_in_list(name, rest, false);
    });
    if (!found)
        return nullptr;
    found_service.port = static_cast<int32_t>(htons(static_cast<uint16_t>(port)));
    return &found_service;
}

const host_entry* host_from_resolver(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int result = getaddrinfo(name, nullptr, &hints, &list);
    if (result != 0 || list == nullptr) {
        set_sock_error(result == EAI_SYSTEM ? errno : ENOENT);
        return nullptr;
    }
    const host_entry* entry = nullptr;
    for (const addrinfo* item = list; item != nullptr; item = item->ai_next) {
        if (item->ai_family != AF_INET || item->ai_addrlen < sizeof(sockaddr_in))
            continue;
        sockaddr_in address{};
        std::memcpy(&address, item->ai_addr, sizeof address);
        found_host = host_entry{};
        found_host.addr_length = 4;
        std::memcpy(found_host.addr.data(), &address.sin_addr, 4);
        entry = &found_host;
        break;
    }
    freeaddrinfo(list);
    if (entry == nullptr)
        set_sock_error(ENOENT);
    return entry;
}

const serv_entry* service_from_system(const char* name, const char* proto) {
    servent entry{};
    servent* result = nullptr;
    std::array<char, 1024> scratch{};
    if (getservbyname_r(name, proto, &entry, scratch.data(), scratch.size(), &result) != 0 ||
        result == nullptr) {
        set_sock_error(ENOENT);
        return nullptr;
    }
    found_service.port = result->s_port;  // already in network byte order
    return &found_service;
}

}  // namespace

const host_entry* posix_gethostbyname(const char* name) {
    if (name == nullptr) {
        set_sock_error(EFAULT);
        return nullptr;
    }
    if (std::getenv("ETC") != nullptr)
        return host_from_file(name);
    return host_from_resolver(name);
}

const serv_entry* posix_getservbyname(const char* name, const char* proto) {
    if (name == nullptr) {
        set_sock_error(EFAULT);
        return nullptr;
    }
    if (std::getenv("ETC") != nullptr)
        return service_from_file(name, proto);
    const serv_entry* entry = service_from_system(name, proto);
    // Linux's services file calls port 80 "http" and has no "www-http".
    if (entry == nullptr && std::strcmp(name, "www-http") == 0)
        entry = service_from_system("http", proto);
    return entry;
}

}  // namespace platform
