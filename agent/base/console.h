#pragma once
// The console: standard output, which gets a copy of every log line. A console that takes
// nothing for a moment (a pipe nobody reads, a terminal stopped with Ctrl+S) loses its copy;
// after one such wait it gets no time at all until it takes a line again, so a stalled
// console slows the agent once, not at every line. When the service manager connects standard
// output to the journal, every text goes there as one entry with its priority instead.
// Called by the log alone, under its lock.

// The copy of a log line: "stamp text", the text cut to 53 characters after its trailing
// control characters are removed; on the journal, the text alone (the journal stamps it) at
// the priority the caller gives (journal.h).
void console_line(const char* stamp, const char* text, char priority);

// One of the agent's own texts as it stands: no time stamp, no line end added; on the
// journal, one entry at the priority its first words say.
void console_text(const char* text);

// From now on a log line's copy is the text whole, without the stamp: a report that a
// person reads at once (korvane --check).
void console_whole_lines();

// From now on each write waits at most 50 ms for the console: the shutdown's lines must end
// the agent well within a second.
void console_hurry();

// True once a console write has failed (a full device, an output closed or gone), as opposed
// to a console that only stalled: korvane --check then ends with a status that says so.
bool console_failed();
