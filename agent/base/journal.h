#pragma once
// Console lines for the journal. When the service manager connects standard output to the
// journal (JOURNAL_STREAM names it), each line goes there whole, with its syslog priority in
// front and without the agent's time stamp, which the journal adds itself.

#include <cstddef>
#include <span>

// True when standard output is the journal's stream; decided once, at the first call.
bool console_is_journal();

// The syslog priority of one of the agent's own lines, which says it in its first words: '3'
// for a line that begins "*** ERROR", '4' for "** WARNING" or "*** WARNING", '6' for any other.
// Never asked of a server's text, which is always '6' (info).
char journal_priority(const char* own_line);

// Writes "<p>text\n" into out, p the priority the caller gives. Trailing control characters
// are dropped and a line end within the text becomes a blank, so the line stays one entry. A
// text too long for out is cut; the line end is always written. Returns the length written.
size_t journal_line(std::span<char> out, const char* text, char priority);
