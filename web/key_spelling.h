#pragma once
// The account key in every spelling a server may echo it in: plain, percent-encoded in either
// case of hex, "\/" for '/', the HTML escapes of & < > " '. The search reads a text that is a
// carry (the last bytes of earlier pieces, which may begin the key) followed by a piece.

#include <array>
#include <cstddef>
#include <cstdint>

constexpr char key_field[] = "qelkey=";
constexpr size_t key_field_length = sizeof key_field - 1;
// The longest spelling of one byte of the key: "&quot;", "&#039;", "&apos;".
constexpr size_t longest_spelling = 6;
// What may begin a spelling of the key and still lack its last byte.
constexpr size_t carry_room = 255 * longest_spelling;

// The key as it stands, and the bytes that a spelling of it may begin with.
struct key_view {
    std::array<char, 256> plain{};
    size_t length = 0;
    std::array<bool, 256> starts{};
    std::array<unsigned char, 4> start_bytes{};  // the same bytes, for memchr
    size_t start_count = 0;
};

// The view of agent.account_key, worked out again only when the key has changed since the
// last call. Main thread only: the one copy has no lock.
const key_view& current_key();

// The text being searched: the bytes carried from the end of the last piece, then this piece.
struct joined {
    const unsigned char* carry;
    size_t carry_length;
    const unsigned char* piece;
    size_t piece_length;

    size_t size() const { return carry_length + piece_length; }
    unsigned char operator[](size_t i) const {
        return i < carry_length ? carry[i] : piece[i - carry_length];
    }
};

enum class found { none, cut, whole };  // cut: the text ends inside a spelling of the key

// Whether t holds the whole key from pos, each byte in any of its spellings, and where it ends
// (*end, for whole); cut when t ends before a spelling could be ruled out. A key readable a
// great many ways (full of '&' or '%') is taken as found after a bound of readings: masking
// too much is the safe side.
found key_at(const key_view& key, const joined& t, size_t pos, size_t* end);

// Where in t, at or after from (in the piece, past the carry), the next byte stands that a
// spelling of the key may begin with; end when there is none.
size_t next_start(const key_view& key, const joined& t, size_t from, size_t end);
