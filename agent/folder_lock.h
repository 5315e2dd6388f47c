#pragma once
// One agent per folder: a second one would send every new address again.

// Takes the folder's lock for the life of the process: a write lock on KORVANE.LCK, a file
// of the agent's own user made mode 0600, so that no other user can open it, let alone lock
// it; the holder's process number is written in it. A folder the agent cannot make the file
// in (read-only, or not its user's to write) is locked itself with flock, as before, which
// holds against agents alike. The kernel's locks: nothing of them outlives the process.
// False after the one line that says why not:
//   "*** ERROR - Another agent is running in this folder."  (the holder wrote its number)
//   "*** ERROR - This folder is in use: another process holds its lock."  (cannot tell)
//   "*** ERROR - \"KORVANE.LCK\" is not the agent's: not a regular file of its user."
//   "*** ERROR %d locking this folder."  (the error of the open or the lock)
[[nodiscard]] bool lock_folder();
