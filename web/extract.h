#pragma once
// Reads the public address off an echo page.

// Finds the first dotted quad in text (groups above 255 are passed over); stores it in
// agent.current_ip, logs "IP Address = %s" and rewrites LASTIP.TXT. Without one, no effect.
void extract_ip(const char* text);
