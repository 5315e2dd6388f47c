#pragma once
// Small text helpers shared by every subsystem.

#include <cstdint>
#include <span>

// A graphic character has a code from 33 to 126; bytes 128..255 belong to no class.
constexpr bool is_graphic(unsigned char c) {
    return c >= 33 && c <= 126;
}
constexpr bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
constexpr char to_upper_ascii(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}
constexpr char to_lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

// The hex digits, for %XX in a query string, the dump's columns and the formatter's %X and %x.
inline constexpr char upper_hex_digits[] = "0123456789ABCDEF";
inline constexpr char lower_hex_digits[] = "0123456789abcdef";

// The value of a hex digit in either case, or -1 for any other byte.
constexpr int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Removes the trailing bytes with codes below 32 from text, in place.
void trim_trailing_ctl(char* text);

// Clears bytes in a way the compiler keeps even when nothing reads them after: for the key's
// copies, which must not outlive their use.
void wipe(std::span<char> bytes);

// Copies at most dst.size() - 1 bytes of src, always writes the zero byte, and returns the
// number of bytes kept. A null src copies nothing.
size_t copy_cut(std::span<char> dst, const char* src);

// The decimal number at the start of text as strtol reads it (white space, sign, digits),
// saturated at the 32-bit limits; 0 when no digit follows or text is null.
[[nodiscard]] int32_t leading_number(const char* text);

// Writes src into dst with every byte other than ASCII letters, digits and - . _ ~ @ as %XX
// (upper-case hex), so a value can stand in a query string unchanged by the server's parser.
// Returns the encoded length, or dst.size() when it did not fit (dst then holds a cut text
// that must not be sent). A null src gives an empty text.
size_t percent_encode(std::span<char> dst, const char* src);

// Shows as '.' every control byte of text (0 to 31, 127, and the C1 controls: a byte 0x80 to
// 0x9F that does not continue a UTF-8 character, and the UTF-8 form C2 80 to C2 9F as one
// '.'), except the line end (carriage returns and line feeds) at its end, which the log
// writes as it came. Returns the text's new length; it never grows.
size_t dot_controls(char* text);
