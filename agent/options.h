#pragma once
// The command line. Without arguments the agent runs as it always has; the few verbs an
// administrator expects only print, except --force, which runs the agent.

// What the command line asks for.
enum class command { run, help, version, check, status, query, usage_error };

struct options {
    command what = command::run;
    bool force = false;                      // --force: send the update in the first pass
    const char* check_file = "KORVANE.INI";  // --check [FILE]
    const char* status_folder = ".";         // --status [FOLDER]
    const char* refused = nullptr;           // for usage_error: the argument not understood
};

// Reads argv[1] to argv[argc - 1]: nothing, --force, --help, --version, --query, --check with
// at most one file name after it, or --status with at most one folder. Anything else, or more,
// is a usage_error naming the first argument that does not fit.
[[nodiscard]] options parse_options(int argc, const char* const* argv);

// The usage on standard output, naming every option. Touches no file and no network. False
// when standard output did not take it all.
[[nodiscard]] bool write_help();

// The package version and the built-in server names on standard output: "echo server: NAME",
// or "echo servers: NAME NAME ..." for a list. False as above.
[[nodiscard]] bool write_version();

// One line on standard error: the refused argument, and the usage in brief.
void write_usage_error(const char* refused);
