#include "web/shown_text.h"

#include <algorithm>
#include <cstring>

#include "agent/log.h"
#include "agent/state.h"
#include "agent/text.h"

namespace {

constexpr char key_field[] = "qelkey=";
constexpr size_t key_field_length = sizeof key_field - 1;
constexpr char key_mask[] = "********";
constexpr size_t key_mask_length = sizeof key_mask - 1;

bool is_control(unsigned char c) {
    return c < 32 || c == 127;
}

// The two forms of the key that a text may hold.
struct key_forms {
    const char* plain = agent.account_key.data();
    size_t plain_length = std::strlen(agent.account_key.data());
    std::array<char, 3 * 256> encoded{};  // every byte of a 255-character key may become %XX
    size_t encoded_length = 0;

    key_forms() {
        encoded_length = percent_encode(encoded, plain);
        if (encoded_length >= encoded.size())  // cut: a prefix match would leave the rest showing
            encoded_length = 0;
    }

    // The length of the key at text[at], encoded form first; 0 when neither form starts there.
    size_t at(const char* text, size_t length, size_t at) const {
        const size_t left = length - at;
        if (encoded_length > 0 && encoded_length <= left &&
            std::memcmp(text + at, encoded.data(), encoded_length) == 0)
            return encoded_length;
        if (plain_length > 0 && plain_length <= left &&
            std::memcmp(text + at, plain, plain_length) == 0)
            return plain_length;
        return 0;
    }
};

// Walks text, calling keep(from, count) for bytes shown as they are and mask() for each key;
// returns whether a key was found.
template <typename keep_fn, typename mask_fn>
bool walk(const key_forms& key, const char* text, size_t length, key_places where, keep_fn keep,
          mask_fn mask) {
    bool masked = false;
    size_t kept_from = 0;
    size_t i = 0;
    while (i < length) {
        size_t key_start = i;
        if (where == key_places::after_field) {
            if (length - i < key_field_length ||
                std::memcmp(text + i, key_field, key_field_length) != 0) {
                ++i;
                continue;
            }
            key_start = i + key_field_length;
        }
        const size_t key_length = key.at(text, length, key_start);
        if (key_length == 0) {
            i = key_start == i ? i + 1 : key_start;
            continue;
        }
        keep(kept_from, key_start - kept_from);
        mask();
        i = key_start + key_length;
        kept_from = i;
        masked = true;
    }
    keep(kept_from, length - kept_from);
    return masked;
}

}  // namespace

masked_copy::masked_copy(const void* bytes, size_t length, key_places where) {
    const char* text = static_cast<const char*>(bytes);
    if (text == nullptr)
        length = 0;
    const key_forms key;
    size_t needed = 0;
    walk(
        key, text, length, where, [&](size_t, size_t count) { needed += count; },
        [&] { needed += key_mask_length; });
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
    for (char& c : trace) {
        if (c != '\0' && is_control(static_cast<unsigned char>(c)))
            c = '.';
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
