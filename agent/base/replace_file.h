#pragma once
// Rewriting the agent's own small files so that no stop, however sudden, leaves one empty or
// torn: LASTIP.TXT in place, the record of the accepted update by a rename.

// Replaces the content of the file name with the line text and a line end, in place: the
// line goes over the old content first and the file is cut to it after, so a process ended
// between the two leaves the new line first, which is all a reader takes, and never an empty
// file. A symlink is followed and a device such as /dev/null is written as it is; a FIFO or
// a socket in the file's place is left alone. Nothing is reported; the result says whether
// the line was written.
bool replace_file_with_line(const char* name, const char* text);

// Replaces the file name with one holding text, as a new file (mode 0600) beside it, written
// and renamed over the old one, so a stop leaves the old content or the new, never a mix. With
// flush, the new file and then its folder are flushed to the disk too, so a power cut does the
// same. A link or anything else in the file's place is replaced, not followed. Nothing is
// reported; returns 0, or the errno of the step that failed (the old file is then left as it
// was, and the new one removed).
[[nodiscard]] int replace_file_atomically(const char* name, const char* text, bool flush);
