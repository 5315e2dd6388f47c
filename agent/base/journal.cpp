#include "agent/base/journal.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/plain_mutex.h"
#include "platform/service.h"

namespace {

// plain_once, not a guarded static (README: "Rules every file keeps").
platform::plain_once journal_checked;
bool journal = false;

void check_journal() {
    journal = platform::stream_is_journal(std::getenv("JOURNAL_STREAM"), STDOUT_FILENO);
}

}  // namespace

bool console_is_journal() {
    journal_checked.run(check_journal);
    return journal;
}

namespace {

bool begins_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

char journal_priority(const char* own_line) {
    if (own_line == nullptr)
        return '6';
    if (begins_with(own_line, "*** ERROR"))
        return '3';
    // Both forms are tested because "*** WARNING" has a third asterisk where "** WARNING" has a
    // blank.
    if (begins_with(own_line, "** WARNING") || begins_with(own_line, "*** WARNING"))
        return '4';
    return '6';
}

size_t journal_line(std::span<char> out, const char* text, char priority) {
    constexpr size_t prefix_length = 3;  // "<p>"
    if (out.size() < prefix_length + 2)  // the prefix, the line end and the zero byte
        return 0;
    if (text == nullptr)
        text = "";
    out[0] = '<';
    out[1] = priority;
    out[2] = '>';

    // The cast keeps bytes of 128 and up, as in UTF-8, from counting as negative and being
    // trimmed.
    size_t length = std::strlen(text);
    while (length > 0 && static_cast<unsigned char>(text[length - 1]) < 32) --length;
    // A 512-byte buffer leaves 507 bytes for text.
    const size_t room = out.size() - prefix_length - 2;
    if (length > room)
        length = room;
    size_t used = prefix_length;
    for (size_t i = 0; i < length; ++i) out[used++] = text[i] == '\n' ? ' ' : text[i];
    out[used++] = '\n';
    out[used] = '\0';
    return used;
}
