#pragma once
// korvane --check: what the agent would make of a settings file, told without starting it.

// Writes the console lines the agent would write at start about the settings file path (the
// permission warning, the reason it would stop), then the settings as the dump shows them
// (key masked), the warnings of warn_if_one_pass and of a key still the example's, and a last
// line with the verdict; whole lines, unstamped, on the console alone. Opens no connection
// and creates no file. Returns 0 when the agent would run, 8 when it would stop at start, and
// 1 when it would run but the console refused the report (a full device, a closed output).
[[nodiscard]] int check_ini(const char* path);

// With a PERIOD below 1 the agent makes one pass and stops: a warning line says so. The
// service calls it at start, where a unit that ends after one pass would surprise.
void warn_if_one_pass();
