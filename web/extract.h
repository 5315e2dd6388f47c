#pragma once
// Reads the public address off an echo page.

// Finds the first dotted quad in text that can be a host's address (groups above 255, and
// addresses in 0.0.0.0/8, 224.0.0.0/4 and 240.0.0.0/4, are passed over); stores it in
// agent.current_ip and logs "IP Address = %s", for the first 16 of a page (neither the line
// nor the count below while agent.record_addresses is off). Without one, no effect.
void extract_ip(const char* text);

// Around the pieces of one echo page. The end says how many "IP Address" lines were left out,
// "%d more \"IP Address\" lines of this page not logged.", and rewrites LASTIP.TXT once with
// the address the page yielded (the last found), when it yielded one, ACCEPTED.TXT exists and
// agent.record_addresses is on.
void begin_echo_page();
void end_echo_page();
