// The hosts and services lookups. With ETC set, the agent reads $ETC/hosts and $ETC/services
// itself, so a test or a demo can name its own servers without the system's resolver; without
// it, /etc/hosts and /etc/services where the C library would read them first, and the C
// library for the rest.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hooks.h"
#include "platform/line_scan.h"
#include "platform/posix.h"

namespace platform {

namespace {

// Each thread's last answer, which the caller reads through the returned pointer.
thread_local host_entry found_host;
thread_local serv_entry found_service;
thread_local std::array<char, 512> refused_path{};

// The scan of etc/file, for the lookups with ETC set: etc is its value, read once by the
// lookup (each getenv walks the whole environment).
template <typename match_function>
bool scan_database(const char* etc, const char* file, const char* needle, match_function match) {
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
    return scan_file(path.data(), needle, match);
}

// hosts(5): an address, then the host's names, which compare without case.
template <typename scan_function>
const host_entry* host_from_lines(const char* name, scan_function scan) {
    in_addr address{};
    const bool found = scan([&](char* line) {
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

// services(5): "name port/proto aliases"; names match exactly. The first entry of name wins;
// without one, the first entry of fallback (null: none). Only lines holding needle are read,
// so it must be part of every name looked for.
template <typename scan_function>
const serv_entry* service_from_lines(const char* name, const char* fallback, const char* proto,
                                     scan_function scan) {
    int32_t port = 0;
    int32_t fallback_port = -1;
    const bool found = scan([&](char* line) {
        char* rest = line;
        char* official = next_field(&rest);
        char* port_proto = official == nullptr ? nullptr : next_field(&rest);
        if (port_proto == nullptr)
            return false;
        const char* entry_proto = nullptr;
        int32_t entry_port = 0;
        if (!parse_port(port_proto, &entry_proto, &entry_port))
            return false;
        if (proto != nullptr && std::strcmp(entry_proto, proto) != 0)
            return false;
        if (fallback == nullptr) {
            port = entry_port;
            return std::strcmp(official, name) == 0 || name_in_list(name, rest, false);
        }
        // Both names may stand on one line; name wins there too.
        bool is_fallback = std::strcmp(official, fallback) == 0;
        bool is_name = std::strcmp(official, name) == 0;
        for (char* alias = next_field(&rest); alias != nullptr && !is_name;
             alias = next_field(&rest)) {
            is_name = std::strcmp(alias, name) == 0;
            is_fallback = is_fallback || std::strcmp(alias, fallback) == 0;
        }
        if (is_fallback && fallback_port < 0)
            fallback_port = entry_port;
        port = entry_port;
        return is_name;
    });
    if (!found && fallback_port < 0)
        return nullptr;
    const int32_t chosen = found ? port : fallback_port;
    found_service.port = static_cast<int32_t>(htons(static_cast<uint16_t>(chosen)));
    return &found_service;
}

// The shortest text every name looked for holds, for the scan to search for: fallback when
// name holds it ("http" in "www-http"), else none.
const char* service_needle(const char* name, const char* fallback) {
    if (fallback == nullptr)
        return name;
    return std::strstr(name, fallback) != nullptr ? fallback : nullptr;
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

const serv_entry* service_from_library(const char* name, const char* proto) {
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

// What a file was when it was last read: the answers drawn from it stand until any of this
// changes, as the C library notices a changed nsswitch.conf. Taken before the file is read,
// so a change during the read shows as a change at the next lookup.
struct file_version {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;  // -1: nothing read yet
    timespec modified{};
    timespec changed{};
};

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file's version now, or one that matches nothing when it cannot be looked at.
file_version version_of(const char* path) {
    struct stat status {};
    file_version version;
    if (stat(path, &status) != 0)
        return version;
    version.device = status.st_dev;
    version.inode = status.st_ino;
    version.size = status.st_size;
    version.modified = status.st_mtim;
    version.changed = status.st_ctim;
    return version;
}

bool unchanged(const file_version& now, const file_version& then) {
    return now.size >= 0 && then.size >= 0 && now.device == then.device &&
           now.inode == then.inode && now.size == then.size &&
           same_time(now.modified, then.modified) && same_time(now.changed, then.changed);
}

// What nsswitch.conf said, and the file it was read from. Per thread, as the answers are: no
// lock, and nothing to destroy.
struct switch_answer {
    file_version nsswitch;
    switch_order order;
};
thread_local switch_answer last_switch;

switch_order files_first_cached(const system_databases& system) {
    if (system.nsswitch == nullptr)
        return {true, true};
    const file_version now = version_of(system.nsswitch);
    if (!unchanged(now, last_switch.nsswitch)) {
        last_switch.order = files_first(system.nsswitch, system.services_db);
        last_switch.nsswitch = now;
    }
    return last_switch.order;
}

// The last port the services file gave, for the name and protocol asked: each exchange asks
// the same, and a full scan for "www-http", which Linux's file lacks, reads all of it.
struct service_answer {
    file_version services;
    std::array<char, 32> name{};
    std::array<char, 16> proto{};  // empty: any
    int32_t port = 0;              // network byte order
};
thread_local service_answer last_service;

// Copies text into field when it fits; false otherwise (such a name is not kept).
template <size_t size>
bool copy_key(std::array<char, size>& field, const char* text) {
    const size_t length = text == nullptr ? 0 : std::strlen(text);
    if (length >= size)
        return false;
    std::memcpy(field.data(), text == nullptr ? "" : text, length + 1);
    return true;
}

bool same_key(const service_answer& answer, const char* name, const char* proto) {
    return std::strcmp(answer.name.data(), name) == 0 &&
           std::strcmp(answer.proto.data(), proto == nullptr ? "" : proto) == 0;
}

}  // namespace

const system_databases system_databases_default = {
#ifdef __GLIBC__
    "/etc/nsswitch.conf",
#else
    // musl has no name service switch: it reads /etc/hosts before asking DNS, and
    // /etc/services alone, whatever an nsswitch.conf says.
    nullptr,
#endif
    "/etc/hosts",
    "/etc/services",
    // Where the db source keeps services: Debian's module, and the C library's own.
    {"/var/lib/misc/services.db", "/var/db/services.db"},
    host_from_resolver,
    service_from_library,
};

void forget_system_answers() {
    last_switch = switch_answer{};
    last_service = service_answer{};
}

void refuse_database(const char* path) {
    refused_path.fill('\0');
    const size_t length = std::strlen(path);
    const size_t kept = length < refused_path.size() ? length : refused_path.size() - 1;
    std::memcpy(refused_path.data(), path, kept);
    set_sock_error(ENODEV);
}

bool refuses_database(const char* path) {
    struct stat status {};
    if (path == nullptr || stat(path, &status) != 0 || S_ISREG(status.st_mode))  // null: no switch
        return false;
    refuse_database(path);
    return true;
}

const char* refused_database() {
    return refused_path.data();
}

// The C library reads nsswitch.conf and the files with blocking opens and to their end: one
// that is not a regular file is refused before the C library is asked, as the agent's own scan
// refuses it, and the lookup fails.
const host_entry* host_from_system(const system_databases& system, const char* name) {
    if (refuses_database(system.nsswitch))
        return nullptr;
    if (files_first_cached(system).hosts) {
        const host_entry* entry = host_from_lines(
            name, [&](auto match) { return scan_file(system.hosts, nullptr, match); });
        if (entry != nullptr)
            return entry;
        if (posix_sock_errno() == SOCENODEV)
            return nullptr;
    } else if (refuses_database(system.hosts)) {
        return nullptr;
    }
    return system.library_host(name);
}

const serv_entry* service_from_system(const system_databases& system, const char* name,
                                      const char* proto) {
    // Linux's services file calls port 80 "http" and has no "www-http".
    const char* fallback = std::strcmp(name, "www-http") == 0 ? "http" : nullptr;
    if (refuses_database(system.nsswitch) || refuses_database(system.services))
        return nullptr;
    if (files_first_cached(system).services) {
        const file_version now = version_of(system.services);
        if (unchanged(now, last_service.services) && same_key(last_service, name, proto)) {
            found_service.port = last_service.port;
            return &found_service;
        }
        const char* needle = service_needle(name, fallback);
        const serv_entry* entry = service_from_lines(name, fallback, proto, [&](auto match) {
            return scan_file(system.services, needle, match);
        });
        if (entry != nullptr) {
            last_service.services = file_version{};
            if (copy_key(last_service.name, name) && copy_key(last_service.proto, proto)) {
                last_service.services = now;
                last_service.port = entry->port;
            }
            return entry;
        }
    }
    const serv_entry* entry = system.library_service(name, proto);
    if (entry == nullptr && fallback != nullptr)
        entry = system.library_service(fallback, proto);
    return entry;
}

const host_entry* posix_gethostbyname(const char* name) {
    if (name == nullptr) {
        set_sock_error(EFAULT);
        return nullptr;
    }
    const char* etc = std::getenv("ETC");
    if (etc == nullptr)
        return host_from_system(system_databases_default, name);
    return host_from_lines(name,
                           [&](auto match) { return scan_database(etc, "hosts", nullptr, match); });
}

const serv_entry* posix_getservbyname(const char* name, const char* proto) {
    if (name == nullptr) {
        set_sock_error(EFAULT);
        return nullptr;
    }
    const char* etc = std::getenv("ETC");
    if (etc == nullptr)
        return service_from_system(system_databases_default, name, proto);
    return service_from_lines(name, nullptr, proto, [&](auto match) {
        return scan_database(etc, "services", name, match);
    });
}

}  // namespace platform
