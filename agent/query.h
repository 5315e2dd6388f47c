#pragma once
// korvane --query: what the echo servers show now, told without an update or a file.

// Loads KORVANE.INI as the agent does, asks every echo server of the folder's list once and
// writes one console line per server (its address, or why it gave none: no answer, an error
// status, or no address on its page), the last accepted address, and whether a pass would send an update. Nothing goes
// to the update server and no file is written, the log included. Returns 0 when a server gave
// an address, 1 when none did, 8 when the agent could not start.
[[nodiscard]] int run_query();
