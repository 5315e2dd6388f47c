#pragma once
// ACCEPTED.TXT, the record of what the update server accepted: the address of the last update
// answered 200 and the host name and e-mail it was sent for, one line each. last_ip comes
// from it at start, so an address the service never took is sent again after any restart,
// and so is an unchanged address for a changed account. LASTIP.TXT only says what was seen.

// At start, once the settings are loaded: sets agent.last_ip from the record, given `seen`,
// the line of LASTIP.TXT (empty when that file is missing or empty, which still means no
// last address is known). The record counts only for the host name and e-mail it holds.
// A folder without a record is one from before it: the address it has seen was taken as
// accepted then and is now, once a record is made of it; a fresh folder gets a record of no
// address, so the address its first pass sees is never taken for such a folder's. With
// may_record false (korvane --query, which writes no file) a missing record is taken as the
// agent would take it, and none is made.
void load_accepted(const char* seen, bool may_record = true);

// After result 200: records agent.current_ip with host_name and email, flushed to the disk.
// A record that cannot be written is said once, "** WARNING - Error %d writing
// ACCEPTED.TXT.", until one is written again; the agent goes on (and resends after a restart).
void record_accepted();
