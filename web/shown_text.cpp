#include "web/shown_text.h"

#include <algorithm>
#include <cstring>

#include "agent/base/log.h"
#include "agent/base/state.h"
#include "agent/base/text.h"

namespace {

constexpr char key_field[] = "qelkey=";
constexpr size_t key_field_length = sizeof key_field - 1;
constexpr char key_mask[] = "********";
constexpr size_t key_mask_length = sizeof key_mask - 1;
constexpr size_t longest_shown = size_t{2} << 20;

bool is_control(unsigned char c) {
    return c < 32 || c == 127;
}

// The two forms of the key that a text may hold.
struct key_forms {
    std::array<char, 256> plain{};
    size_t plain_length = 0;
    std::array<char, 3 * 256> encoded{};  // every byte of a 255-character key may become %XX
    size_t encoded_length = 0;

    // The length of the key at text[at], encoded form first; 0 when neither form starts there.
    size_t at(const char* text, size_t length, size_t at) const {
        const size_t left = length - at;
        if (encoded_length > 0 && encoded_length <= left &&
            std::memcmp(text + at, encoded.data(), encoded_length) == 0)
            return encoded_length;
        if (plain_length > 0 && plain_length <= left &&
            std::memcmp(text + at, plain.data(), plain_length) == 0)
            return plain_length;
        return 0;
    }
};

// The forms of the account key as it stands. They are worked out again only when the key has
// changed since the last call, since every traced line asks for them; only the main thread
// masks, so the one copy needs no lock.
const key_forms& current_key() {
    static key_forms forms;
    if (std::strcmp(forms.plain.data(), agent.account_key.data()) == 0)
        return forms;
    forms.plain_length = copy_cut(forms.plain, agent.account_key.data());
    forms.encoded_length = percent_encode(forms.encoded, forms.plain.data());
    if (forms.encoded_length >=
        forms.encoded.size())  // cut: a prefix match would leave the rest showing
        forms.encoded_length = 0;
    return forms;
}

// Where the next key may start at or after from (for after_field, where the next field
// name starts), found with memchr or memmem so a long text is not looked at byte by byte;
// length when there is none.
size_t next_candidate(const key_forms& key, const char* text, size_t length, size_t from,
                      key_places where) {
    if (from >= length)
        return length;
    if (where == key_places::after_field) {
        const void* found = memmem(text + from, length - from, key_field, key_field_length);
        return found != nullptr ? size_t(static_cast<const char*>(found) - text) : length;
    }
    size_t next = length;
    for (const char* form : {key.plain.data(), key.encoded.data()}) {
        if (form[0] == '\0')
            continue;
        const void* found = std::memchr(text + from, form[0], next - from);
        if (found != nullptr)
            next = size_t(static_cast<const char*>(found) - text);
    }
    return next;
}

// Walks text, calling keep(from, count) for bytes shown as they are and mask() for each key.
template <typename keep_fn, typename mask_fn>
void walk(const key_forms& key, const char* text, size_t length, key_places where, keep_fn keep,
          mask_fn mask) {
    if (key.plain_length == 0) {
        keep(0, length);
        return;
    }
    size_t kept_from = 0;
    size_t i = next_candidate(key, text, length, 0, where);
    while (i < length) {
        const size_t key_start = where == key_places::after_field ? i + key_field_length : i;
        const size_t key_length = key_start <= length ? key.at(text, length, key_start) : 0;
        if (key_length == 0) {
            i = next_candidate(key, text, length, key_start == i ? i + 1 : key_start, where);
            continue;
        }
        keep(kept_from, key_start - kept_from);
        mask();
        kept_from = key_start + key_length;
        i = next_candidate(key, text, length, kept_from, where);
    }
    keep(kept_from, length - kept_from);
}

}  // namespace

masked_copy::masked_copy(const void* bytes, size_t length, key_places where) {
    const char* text = static_cast<const char*>(bytes);
    if (text == nullptr)
        length = 0;
    const key_forms& key = current_key();
    size_t needed = 0;
    walk(
        key, text, length, where, [&](size_t, size_t count) { needed += count; },
        [&] { needed += key_mask_length; });
    // A key of a character or two repeated through a long body would need up to eight times
    // its length; a display that long is cut.
    needed = std::min(needed, longest_shown);
    if (needed >= fixed_.size()) {
        block_.reset(static_cast<char*>(std::malloc(needed + 1)));
        if (block_ != nullptr)
            data_ = block_.get();
    }
    const size_t room = block_ != nullptr ? needed : fixed_.size() - 1;

    // A cut copy stops short of the bytes that do not fit, so it never shows key bytes.
    const auto put = [&](const char* from, size_t count) {
        const size_t kept = std::min(count, room - size_);
        if (kept > 0)
            std::memcpy(data_ + size_, from, kept);
        size_ += kept;
    };
    walk(
        key, text, length, where, [&](size_t from, size_t count) { put(text + from, count); },
        [&] { put(key_mask, key_mask_length); });
    data_[size_] = '\0';
}

void trace_copy(const char* line, trace_buffer& trace) {
    trace.fill('\0');
    copy_cut(trace, line);
    trim_trailing_ctl(trace.data());
    trace[trace_width] = '\0';
    for (size_t i = 0; trace[i] != '\0'; ++i) {  // the cut's zero byte ends it
        if (is_control(static_cast<unsigned char>(trace[i])))
            trace[i] = '.';
    }
}

void dot_controls(char* text) {
    if (text == nullptr)
        return;
    size_t end = std::strlen(text);
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    for (size_t i = 0; i < end; ++i) {
        if (is_control(static_cast<unsigned char>(text[i])))
            text[i] = '.';
    }
}
