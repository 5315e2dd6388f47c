#include "agent/base/format.h"

#include <sys/types.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "agent/base/text.h"

namespace {

// Writes what fits of the text, counting all of it, as snprintf does.
struct sink {
    char* out;
    size_t size;
    size_t length = 0;

    void put(char c) {
        if (length + 1 < size)
            out[length] = c;
        ++length;
    }
    void pad(char c, int count) {
        for (; count > 0; --count) put(c);
    }
    // n bytes of text at once, as n calls of put would write them.
    void put_run(const char* text, size_t n) {
        if (length + 1 < size) {
            const size_t room = size - 1 - length;
            std::memcpy(out + length, text, n < room ? n : room);
        }
        length += n;
    }
};

struct spec {
    bool left = false;
    bool zero = false;
    int width = 0;
};

// magnitude in base 8, 10 or 16, after sign (a '-' or nothing), padded to the width.
void put_number(sink& s, const spec& f, const char* sign, unsigned long long magnitude,
                unsigned base, bool upper) {
    const char* digits = upper ? upper_hex_digits : lower_hex_digits;
    // Octal needs the most room: 22 digits for 64 bits.
    char buffer[24];  // 2^64 has 20 decimal digits
    int n = 0;
    // The body runs once even for 0, which gives "0". Digits come out lowest first, so they are
    // sent from the end of the buffer.
    do {
        buffer[n++] = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    const int sign_length = sign[0] != '\0' ? 1 : 0;
    const int fill = f.width - n - sign_length;
    // Blanks go before the sign and zeros after it: -42 gives "   -42" for %6d and "-00042" for
    // %06d. With both flags, '-' wins and no zeros are added.
    if (!f.left && !f.zero)
        s.pad(' ', fill);
    if (sign_length != 0)
        s.put(sign[0]);
    if (!f.left && f.zero)
        s.pad('0', fill);
    while (n > 0) s.put(buffer[--n]);
    if (f.left)
        s.pad(' ', fill);
}

void put_text(sink& s, const spec& f, const char* text) {
    const size_t length = std::strlen(text);
    const int n = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    if (!f.left)
        s.pad(' ', f.width - n);
    s.put_run(text, length);
    if (f.left)
        s.pad(' ', f.width - n);
}

// Formats into s; false at the first conversion not done here.
bool format_into(sink& s, const char* format, va_list args) {
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {  // the run of plain text up to the next conversion, whole
            const char* run = p;
            while (p[1] != '\0' && p[1] != '%') ++p;
            s.put_run(run, size_t(p - run) + 1);
            continue;
        }
        ++p;
        spec f;
        for (;; ++p) {
            if (*p == '-')
                f.left = true;
            else if (*p == '0')
                f.zero = true;
            else
                break;
        }
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (f.width > 100000)
                return false;
            f.width = f.width * 10 + (*p - '0');
        }
        int longs = 0;
        bool size_length = false;
        if (*p == 'z') {
            size_length = true;
            ++p;
        } else {
            for (; *p == 'l' && longs < 2; ++p) ++longs;
        }
        const char conversion = *p;
        if ((f.zero || longs != 0 || size_length) &&
            (conversion == 's' || conversion == 'c' || conversion == '%'))
            return false;
        switch (conversion) {
            case 'd':
            case 'i': {
                long long value = size_length  ? static_cast<long long>(va_arg(args, ssize_t))
                                  : longs == 2 ? va_arg(args, long long)
                                  : longs == 1 ? va_arg(args, long)
                                               : va_arg(args, int);
                const unsigned long long magnitude =
                    value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                              : static_cast<unsigned long long>(value);
                put_number(s, f, value < 0 ? "-" : "", magnitude, 10, false);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                unsigned long long value = size_length  ? va_arg(args, size_t)
                                           : longs == 2 ? va_arg(args, unsigned long long)
                                           : longs == 1 ? va_arg(args, unsigned long)
                                                        : va_arg(args, unsigned int);
                const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
                put_number(s, f, "", value, base, conversion == 'X');
                break;
            }
            case 'c': {
                const char c = static_cast<char>(va_arg(args, int));
                if (!f.left)
                    s.pad(' ', f.width - 1);
                s.put(c);
                if (f.left)
                    s.pad(' ', f.width - 1);
                break;
            }
            case 's': {
                const char* text = va_arg(args, const char*);
                if (text == nullptr)
                    return false;  // the C library's own words for it
                put_text(s, f, text);
                break;
            }
            case '%':
                if (f.left || f.width != 0)
                    return false;
                s.put('%');
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

int vformat_text(char* out, size_t size, const char* format, va_list args) {
    va_list mine;
    va_copy(mine, args);
    sink s{out, size};
    const bool done = format_into(s, format, mine);
    va_end(mine);
    // A length above the int range cannot be returned, so the library decides that case too. args
    // is still unread here.
    if (!done || s.length > 0x7fffffff)
        return std::vsnprintf(out, size, format, args);
    // With size 8 and ten characters, seven are kept, the zero goes to index 7 and 10 is returned.
    // With size 0 nothing is written.
    if (size > 0)
        out[s.length < size ? s.length : size - 1] = '\0';
    return static_cast<int>(s.length);
}

int format_text(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vformat_text(out, size, format, args);
    va_end(args);
    return n;
}
