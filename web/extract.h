#pragma once
// Reads the public address off an echo page.

// Finds the first dotted quad in text that can be a host's address (groups above 255, and
// addresses in 0.0.0.0/8, 224.0.0.0/4 and 240.0.0.0/4, are passed over); stores it in
// agent.current_ip, logs "IP Address = %s" and rewrites LASTIP.TXT (neither of these two while
// agent.record_addresses is off). Without one, no effect.
void extract_ip(const char* text);
