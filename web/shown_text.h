#pragma once
// The one door for what is shown of an exchange. Every trace line, dump and body text of the
// bytes sent or received goes through show_exchanged, which masks the account key once per
// piece: in every spelling a server may echo it in (plain, percent-encoded in either case of
// hex, "\/" for '/', the HTML escapes of & < > " '), and across the ends of the pieces a reply
// is read in. No control byte of a server's reaches the console or the log raw, and what one
// reply may put in the log is bounded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Trace lines show at most this many characters of a line.
constexpr size_t trace_width = 70;
using trace_buffer = std::array<char, 256>;

// What one reply may show at VERBOSE 1 and 2: reply_trace_lines trace lines, and as many dumps
// holding at most reply_dump_bytes; one line at its end says how much more there was. Of its body
// texts the log takes reply_body_texts.
constexpr int32_t reply_trace_lines = 256;
constexpr int32_t reply_dump_bytes = 64 * 1024;
constexpr int32_t reply_body_texts = 20;

// What a piece of an exchange is.
enum class shown_as {
    sent,      // a request line: the key stands only after "qelkey=", as the agent wrote it
    received,  // a received line or piece of one, traced (when a tag is given) and dumped
    body,      // a received body text: traced and dumped as above, and logged at level 0
    framing,   // a chunk-size line: dumped, and no part of the text around it
};

// Starts the reply of an exchange: fresh bounds, no body text logged yet, nothing held.
void begin_shown_reply();

// Shows length bytes as a piece of the exchange: "tag" and the piece's trace copy at level 1
// (none for a null tag), the piece in a dump at level 2, and for a body text the text at level
// 0 (control bytes dotted, cut to 255 bytes); all three from one masked copy. A received piece
// that ends in what may begin the key is shown with the next piece, once it is known whether
// that piece completes it, or at the end of the reply.
void show_exchanged(const char* tag, const void* bytes, size_t length, shown_as what);

// A trace line of the reply that shows no exchanged bytes ("Chunk Size = 3."), within the
// reply's bound of trace lines.
void show_trace_line(const char* text);

// Ends the reply: shows what was held, then one line for the body texts the log did not take
// and one for the trace lines and dumped bytes left out.
void end_shown_reply();

// The trace copy of a line: at most its first 255 bytes, trailing control bytes removed,
// control bytes dotted (dot_controls, agent/base/text.h), cut to trace_width characters.
void trace_copy(const char* line, trace_buffer& trace);

// A text of a reply for a line of the agent's own (a Location header's value): into out, the
// key masked in every spelling (also where the text ends inside one), control bytes dotted,
// cut to fit.
void shown_copy(const char* text, std::span<char> out);
