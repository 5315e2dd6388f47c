/*
 * Trims, copies, parses and encodes zero-terminated text in the caller's storage, allocating
 * nothing and keeping no state between calls. Functions that fill a span stop one byte short of
 * its end to leave room for the zero byte, and write nothing to an empty span. Those that edit in
 * place never lengthen the text.
 */
#include "agent/base/text.h"

#include <string.h>  // explicit_bzero

#include <cstring>

void trim_trailing_ctl(char* text) {
    if (text == nullptr)
        return;
    size_t length = std::strlen(text);
    // Unsigned: bytes 127..255 are kept like any printable character.
    while (length > 0 && static_cast<unsigned char>(text[length - 1]) < 32) text[--length] = '\0';
}

void wipe(std::span<char> bytes) {
    explicit_bzero(bytes.data(), bytes.size());
}

size_t copy_cut(std::span<char> dst, const char* src) {
    if (dst.empty())
        return 0;
    size_t kept = 0;
    if (src != nullptr) {
        while (kept < dst.size() - 1 && src[kept] != '\0') {
            dst[kept] = src[kept];
            ++kept;
        }
    }
    dst[kept] = '\0';
    return kept;
}

int32_t leading_number(const char* text) {
    if (text == nullptr)
        return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Accumulate towards the sign's limit, so INT32_MIN is reachable and nothing wraps.
    int64_t value = 0;
    constexpr int64_t limit = int64_t{INT32_MAX} + 1;
    while (is_digit(static_cast<unsigned char>(*p))) {
        // Past the limit further digits are skipped, not added, so value stays far inside 64 bits
        // however long the number. "99999999999" stops growing at 9999999999 and gives INT32_MAX;
        // "-2147483648" reaches the limit exactly and gives INT32_MIN.
        if (value < limit)
            value = value * 10 + (*p - '0');
        ++p;
    }
    if (negative)
        return value >= limit ? INT32_MIN : int32_t(-value);
    return value > INT32_MAX ? INT32_MAX : int32_t(value);
}

size_t percent_encode(std::span<char> dst, const char* src) {
    if (dst.empty())
        return 0;
    size_t used = 0;
    for (const char* p = src; p != nullptr && *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '@';
        const size_t need = plain ? 1 : 3;
        // Checked for the whole unit, so a %XX is never split. With a dst of 4, "a b" keeps "a"
        // and returns 4, as 1 + 3 exceeds 3; a text that fits returns 3 at most, so the two
        // results can't be confused.
        if (used + need > dst.size() - 1) {  // no room for it and the zero byte
            dst[used] = '\0';
            return dst.size();
        }
        if (plain) {
            dst[used++] = char(c);
        } else {
            dst[used++] = '%';
            dst[used++] = upper_hex_digits[c >> 4];
            dst[used++] = upper_hex_digits[c & 15];
        }
    }
    dst[used] = '\0';
    return used;
}

size_t dot_controls(char* text) {
    if (text == nullptr)
        return 0;
    auto* p = reinterpret_cast<unsigned char*>(text);
    const size_t length = std::strlen(text);
    size_t end = length;
    while (end > 0 && (p[end - 1] == '\r' || p[end - 1] == '\n')) --end;
    // out never passes i, so writing in place overwrites no byte still to be read.
    size_t out = 0;
    for (size_t i = 0; i < end; ++i) {
        const unsigned char c = p[i];
        if (c == 0xC2 && i + 1 < end && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) {
            p[out++] = '.';  // a C1 control in its UTF-8 form
            ++i;
            continue;
        }
        if (c >= 0x80 && c <= 0x9F) {
            // A continuation byte of a well-formed character is kept; a stray one is a C1
            // control to a terminal that reads bytes.
            size_t lead = out;
            while (lead > 0 && (p[lead - 1] & 0xC0) == 0x80 && out - lead < 3) --lead;
            // Looks back at bytes already written, and counts them against the length the lead
            // byte announces. In E2 80 99 the 99 is the third byte of three and stays; one more 99
            // would be a fourth and becomes '.'.
            const bool continues = lead > 0 && p[lead - 1] >= 0xC3 && p[lead - 1] <= 0xF4 &&
                                   out - lead + 1 < size_t(p[lead - 1] >= 0xF0   ? 4
                                                           : p[lead - 1] >= 0xE0 ? 3
                                                                                 : 2);
            p[out++] = continues ? c : '.';
            continue;
        }
        p[out++] = (c < 32 || c == 127) ? '.' : c;
    }
    // Moves the line end down over the gap left by each two-byte control shown as one '.'.
    for (size_t i = end; i < length; ++i) p[out++] = p[i];
    p[out] = '\0';
    return out;
}
