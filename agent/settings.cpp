#include "agent/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agent/accepted.h"
#include "agent/base/format.h"
#include "agent/base/log.h"
#include "agent/base/own_file.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "agent/echo_list.h"
#include "agent/ini_access.h"
#include "agent/update_path.h"

namespace {

// Keeps the byte when the buffer still has room for it and the zero byte; else drops it.
void store(char* buffer, int32_t size, int32_t& count, char c) {
    if (count < size - 1)
        buffer[count++] = c;
}

// Where parse_ini_line stands in the line.
enum class ini_state {
    before_key,
    in_key,
    after_key_word,
    before_value,
    in_value,
    after_value_word
};

// The settings file's name as its lines show it: KORVANE.INI, or the file --check was given.
std::array<char, 256> shown_path{};

// Opens one of the agent's files for reading, never waiting: a pipe in its place is refused
// and sets *not_a_file; *error, when given, gets the errno of a failed open, and *info, when
// given, the open file's status.
std::FILE* open_for_reading(const char* name, bool* not_a_file, int* error = nullptr,
                            struct stat* info = nullptr) {
    const own_file file = open_own_file(name, O_RDONLY);
    *not_a_file = file.not_a_file;
    if (error != nullptr)
        *error = file.error;
    if (file.fd < 0)
        return nullptr;
    if (info != nullptr)
        *info = file.info;
    std::FILE* stream = fdopen(file.fd, "r");
    if (stream == nullptr)
        close(file.fd);
    return stream;
}

}  // namespace

void parse_ini_line(const char* line, char* key, int32_t key_size, char* value,
                    int32_t value_size) {
    if (line == nullptr || key == nullptr || value == nullptr || key_size < 1 || value_size < 1)
        return;
    std::memset(key, 0, size_t(key_size));
    std::memset(value, 0, size_t(value_size));
    int32_t key_count = 0;
    int32_t value_count = 0;
    ini_state state = ini_state::before_key;
    for (const char* p = line;; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\0' || c == ';')  // a comment runs to the end of the line
            return;
        const bool graphic = is_graphic(c);
        switch (state) {
            case ini_state::before_key:
            case ini_state::in_key:
            case ini_state::after_key_word:
                if (c == ':') {  // the first colon ends the key; later ones belong to the value
                    state = ini_state::before_value;
                } else if (graphic) {
                    // The blank and the character are tested apart: with one place left the
                    // blank is kept and the character dropped.
                    if (state == ini_state::after_key_word)
                        store(key, key_size, key_count, ' ');
                    store(key, key_size, key_count, to_upper_ascii(char(c)));
                    state = ini_state::in_key;
                } else if (state == ini_state::in_key) {
                    state = ini_state::after_key_word;
                }
                break;
            case ini_state::before_value:
            case ini_state::in_value:
            case ini_state::after_value_word:
                if (graphic) {
                    if (state == ini_state::after_value_word)
                        store(value, value_size, value_count, ' ');
                    store(value, value_size, value_count, char(c));
                    state = ini_state::in_value;
                } else if (state == ini_state::in_value) {
                    state = ini_state::after_value_word;
                }
                break;
        }
    }
}

namespace {

// While the settings are read again, the first reason they would stop a start is kept here,
// for the one warning that says it, instead of being logged as the start's error.
std::array<char, 256>* refusal_kept = nullptr;

void refuse(const char* line) {
    if (refusal_kept == nullptr)
        log_message(0, line);
    else if ((*refusal_kept)[0] == '\0')
        copy_cut(*refusal_kept, line);
}

[[gnu::format(printf, 1, 2)]] void refuse_format(const char* format, ...) {
    std::array<char, 256> line{};
    va_list args;
    va_start(args, format);
    vformat_text(line.data(), line.size(), format, args);
    va_end(args);
    refuse(line.data());
}

// The most of KORVANE.INI that is read: a settings file is a few hundred bytes, and a huge one
// must not hold up the start (or a signal) for seconds.
constexpr off_t longest_settings = 64 * 1024;

// True for a character device other than /dev/null: /dev/zero or a terminal never ends, so
// reading settings from one would never end either.
bool is_endless_device(const struct stat& info) {
    struct stat null_device {};
    return S_ISCHR(info.st_mode) &&
           !(stat("/dev/null", &null_device) == 0 && S_ISCHR(null_device.st_mode) &&
             null_device.st_rdev == info.st_rdev);
}

// Opens the settings file, and gives its status in info; null, after its line, when it
// cannot be opened or is no settings file.
std::FILE* open_settings(const char* path, struct stat& info) {
    bool not_a_file = false;
    int error = 0;
    std::FILE* ini = open_for_reading(path, &not_a_file, &error, &info);
    const char* name = shown_path.data();
    if (ini == nullptr && not_a_file)
        refuse_format("*** ERROR - \"%s\" is a pipe or socket.", name);
    else if (ini == nullptr && (error == ENOENT || error == ENOTDIR))
        refuse_format("*** ERROR - \"%s\" file not found.", name);
    else if (ini == nullptr && (error == EMFILE || error == ENFILE))  // no reason to look for it
        refuse_format("*** ERROR %d opening \"%s\": too many open files.", error, name);
    else if (ini == nullptr)  // there, but not ours to read: "not found" would mislead
        refuse_format("*** ERROR %d opening \"%s\": %s.", error, name, std::strerror(error));
    if (ini == nullptr)
        return nullptr;
    warn_if_ini_exposed(fileno(ini), path, &info);
    if (is_endless_device(info))
        refuse_format("*** ERROR - \"%s\" is a device.", name);
    else if (S_ISREG(info.st_mode) && info.st_size > longest_settings)
        refuse_format("*** ERROR - \"%s\" is larger than 65536 bytes.", name);
    else
        return ini;
    std::fclose(ini);
    return nullptr;
}

// The value of CHECKIP, the echo servers that replace the built-in ones; empty when none.
using checkip_value = std::array<char, 128>;

// Reads every line of the settings file into the agent state, and CHECKIP's value into
// checkip. False, after its line, when the file cannot be read (a folder, an I/O error): half
// a file must not start the agent.
bool load_settings(std::FILE* ini, checkip_value& checkip) {
    // A physical line longer than the buffer is read in pieces, each parsed as a line.
    std::array<char, 256> line{};
    std::array<char, 64> key{};
    std::array<char, 128> value{};
    off_t read_so_far = 0;
    while (agent.run_flag.load() != 0) {
        if (std::fgets(line.data(), int(line.size()), ini) == nullptr) {
            const int error = errno;
            if (!std::ferror(ini))
                break;  // the end of the file
            refuse_format("*** ERROR %d reading \"%s\".", error, shown_path.data());
            return false;
        }
        read_so_far += off_t(std::strlen(line.data()));
        if (read_so_far > longest_settings) {  // a file that grows while it is read
            refuse_format("*** ERROR - \"%s\" is larger than 65536 bytes.", shown_path.data());
            return false;
        }
        parse_ini_line(line.data(), key.data(), int32_t(key.size()), value.data(),
                       int32_t(value.size()));
        if (value[0] == '\0')  // an empty value never clears an earlier one
            continue;
        if (std::strcmp(key.data(), "QELNAME") == 0) {
            agent.host_name.fill('\0');
            copy_cut(agent.host_name, value.data());
        } else if (std::strcmp(key.data(), "EMAIL") == 0) {
            agent.email.fill('\0');
            copy_cut(agent.email, value.data());
        } else if (std::strcmp(key.data(), "QELKEY") == 0) {
            agent.account_key.fill('\0');
            copy_cut(agent.account_key, value.data());
        } else if (std::strcmp(key.data(), "PERIOD") == 0) {
            agent.period_hours = leading_number(value.data());
        } else if (std::strcmp(key.data(), "VERBOSE") == 0) {
            agent.verbose = leading_number(value.data());
        } else if (std::strcmp(key.data(), "CHECKIP") == 0) {
            checkip = value;
        }
    }
    return true;
}

void dump_settings(dump_writer dump) {
    std::array<char, 512> line{};  // the settings' texts are at most 255 bytes
    dump("Parsed KORVANE.INI Contents:\n");
    format_text(line.data(), line.size(), "   Qelname: %s\n", agent.host_name.data());
    dump(line.data());
    format_text(line.data(), line.size(), "   Email: %s\n", agent.email.data());
    dump(line.data());
    // The one masking outside mask_key (web/shown_text.cpp): this prints the key's field, not
    // exchanged bytes, so eight asterisks stand for the whole of it. Asterisks for no key at
    // all would hide the very fault the dump is read for.
    dump(agent.account_key[0] != '\0' ? "   Qelkey: ********\n" : "   Qelkey: (not set)\n");
    format_text(line.data(), line.size(), "   Period: %d hours\n", agent.period_hours);
    dump(line.data());
    format_text(line.data(), line.size(), "   Verbose: %d\n", agent.verbose.load());
    dump(line.data());
}

void dump_to_log_file(const char* line) {
    if (agent.verbose >= 2)
        log_file_only("%s", line);
}

// True when an update request can be built from the settings; else false, after the line
// for the first setting that fails.
bool check_settings() {
    // A stored value always starts with a graphic character, so this fails only when the
    // key never appeared with a value.
    if (!is_graphic(static_cast<unsigned char>(agent.host_name[0]))) {
        refuse_format("*** ERROR - No \"qelname\" in \"%s\" file.", shown_path.data());
        return false;
    }
    if (!is_graphic(static_cast<unsigned char>(agent.email[0]))) {
        refuse_format("*** ERROR - No \"email\" in \"%s\" file.", shown_path.data());
        return false;
    }
    if (!is_graphic(static_cast<unsigned char>(agent.account_key[0]))) {
        refuse_format("*** ERROR - No \"qelkey\" in \"%s\" file.", shown_path.data());
        return false;
    }
    // Refuse now, with the longest address, settings whose update request could never be
    // sent, rather than fail at the first change of address.
    std::array<char, 256> path{};
    if (build_update_path(path, "255.255.255.255") < 0) {
        refuse_format(
            "*** ERROR - \"qelname\", \"email\" and \"qelkey\" in \"%s\" are too long for an update request.",
            shown_path.data());
        return false;
    }
    return true;
}

// The first line of LASTIP.TXT, at most 31 characters: the address last seen; CR LF and LF
// alone read the same. A missing or unreadable file gives none without a word; a pipe in its
// place is said once, here, since it looks like a file but will never keep the address. The
// record of what the service accepted then decides last_ip.
void load_seen_ip(bool may_record) {
    std::array<char, 32> seen{};
    bool not_a_file = false;
    std::FILE* lastip = open_for_reading("LASTIP.TXT", &not_a_file);
    if (not_a_file)
        log_message(0, "** WARNING - \"LASTIP.TXT\" is a pipe or socket.");
    if (lastip != nullptr) {
        if (std::fgets(seen.data(), int(seen.size()), lastip) == nullptr)
            seen.fill('\0');  // empty or unreadable: no last address
        std::fclose(lastip);
        trim_trailing_ctl(seen.data());
    }
    load_accepted(seen.data(), may_record);
}

}  // namespace

namespace {

// What the settings were last read from, so a reload reads them again only when the file
// changed: another file in its place (a link pointed elsewhere), or the same one written.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
    bool operator==(const file_identity&) const = default;
};

file_identity loaded_from;

file_identity identity_of(const struct stat& info) {
    return file_identity{info.st_dev,          info.st_ino,          info.st_size,
                         info.st_mtim.tv_sec,  info.st_mtim.tv_nsec, info.st_ctim.tv_sec,
                         info.st_ctim.tv_nsec};
}

// read_ini_from's work without the reset: the settings' fields alone are cleared first, so
// one missing from the file takes its default, as at a start.
int load_ini(const char* path, dump_writer dump) {
    agent.host_name.fill('\0');
    agent.email.fill('\0');
    agent.account_key.fill('\0');
    agent.period_hours = 6;
    agent.verbose = 0;
    copy_shown_name(shown_path, path);
    struct stat info {};
    std::FILE* ini = open_settings(path, info);
    if (ini == nullptr)
        return 0;
    loaded_from = identity_of(info);
    // The stream's buffer, given, so the C library need not look the file up again to size it.
    std::array<char, 4096> buffer;
    (void)std::setvbuf(ini, buffer.data(), _IOFBF, buffer.size());
    checkip_value checkip{};
    const bool loaded = load_settings(ini, checkip);
    std::fclose(ini);
    if (!loaded)
        return 0;
    if (dump != nullptr)
        dump_settings(dump);
    if (!check_settings())
        return 0;
    return choose_echo_servers(checkip[0] != '\0' ? checkip.data() : nullptr, refuse);
}

// The settings a reload may replace, kept to be put back when the new ones are refused.
struct running_settings {
    std::array<char, 256> host_name;
    std::array<char, 256> email;
    std::array<char, 256> account_key;
    int32_t period_hours;
    int32_t verbose;
    echo_server_list echo_servers;
};

running_settings current_settings() {
    return running_settings{agent.host_name,    agent.email,           agent.account_key,
                            agent.period_hours, agent.verbose.load(), agent.echo_servers};
}

void put_back(const running_settings& kept) {
    agent.host_name = kept.host_name;
    agent.email = kept.email;
    agent.account_key = kept.account_key;
    agent.period_hours = kept.period_hours;
    agent.verbose = kept.verbose;
    agent.echo_servers = kept.echo_servers;
}

bool same_servers(const echo_server_list& a, const echo_server_list& b) {
    if (a.count != b.count)
        return false;
    for (int32_t i = 0; i < a.count; ++i) {
        if (std::strcmp(a.names[size_t(i)].data(), b.names[size_t(i)].data()) != 0)
            return false;
    }
    return true;
}

// "*** ERROR - No ..." and "*** ERROR 13 opening ..." as a reason within a warning. The echo
// servers' check logs its own line, which the warning then points at.
const char* as_reason(std::array<char, 256>& line) {
    if (line[0] == '\0')
        return "its echo servers, as the line before says";
    trim_trailing_ctl(line.data());
    size_t end = std::strlen(line.data());
    if (end > 0 && line[end - 1] == '.')
        line[end - 1] = '\0';
    constexpr const char* plain = "*** ERROR - ";
    constexpr const char* numbered = "*** ERROR ";
    if (std::strncmp(line.data(), plain, std::strlen(plain)) == 0)
        return line.data() + std::strlen(plain);
    if (std::strncmp(line.data(), numbered, std::strlen(numbered)) == 0) {
        std::memcpy(line.data() + std::strlen(numbered) - 6, "error ", 6);
        return line.data() + std::strlen(numbered) - 6;
    }
    return line.data();
}

}  // namespace

int read_ini() {
    if (read_ini_from("KORVANE.INI", dump_to_log_file) == 0)
        return 0;
    load_seen_ip(true);
    return 1;
}

int read_ini_read_only() {
    if (read_ini_from("KORVANE.INI", nullptr) == 0)
        return 0;
    load_seen_ip(false);
    return 1;
}

int read_ini_from(const char* path, dump_writer dump) {
    reset_agent_state();
    return load_ini(path, dump);
}

int reread_ini() {
    struct stat info {};
    if (::stat("KORVANE.INI", &info) == 0 && identity_of(info) == loaded_from)
        return 0;
    running_settings kept = current_settings();
    std::array<char, 256> refusal{};
    refusal_kept = &refusal;
    const int loaded = load_ini("KORVANE.INI", dump_to_log_file);
    refusal_kept = nullptr;
    if (loaded == 0) {
        // A file that is gone or cannot be read is said at each reload: there is no identity
        // to compare the next one with.
        if (::stat("KORVANE.INI", &info) != 0)
            loaded_from = file_identity{};
        put_back(kept);
        wipe(kept.account_key);
        log_format(0, "** WARNING - Settings not read again (%s); the running ones go on.",
                   as_reason(refusal));
        return -1;
    }
    wipe(kept.account_key);  // the key is kept in agent.account_key alone
    log_message(0, "Settings read again from \"KORVANE.INI\".");
    // Another list starts from its top, and servers no longer asked leave no disagreement
    // behind: two passes of the old list must not make the new one's first a third.
    if (!same_servers(agent.echo_servers, kept.echo_servers)) {
        agent.first_echo = 0;
        agent.disagreements = 0;
    }
    // As at a start: what was accepted counts only for the account it was accepted for.
    if (agent.host_name != kept.host_name || agent.email != kept.email)
        load_seen_ip(true);
    return 1;
}
