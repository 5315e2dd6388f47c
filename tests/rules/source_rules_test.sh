#!/usr/bin/env bash
# The rules that keep the agent at the C library alone and its signals in one place, read off
# the sources (comments and literals left out). Fails, naming the file and line, on
#   snprintf or vsnprintf in agent/ or web/, but for format_text's fallback (agent/base/format.cpp)
#   std::signal anywhere but platform/
#   thread_local in agent/ or web/
#   a function-local static in agent/ or web/ that is not constexpr (its guard is the C++
#   runtime's)
#
#   tests/rules/source_rules_test.sh [SOURCE_ROOT]
set -u
cd "${1:-$(dirname "$0")/../..}" || exit 2

# The file's code with comments, string literals and character literals blanked, line for
# line, so that braces and words in them count for nothing. A quote after a digit is a digit
# separator (60'000).
code_of() {
    awk '
        BEGIN { in_block = 0 }
        {
            line = $0; out = ""; n = length(line); i = 1
            while (i <= n) {
                c = substr(line, i, 1); next2 = substr(line, i, 2)
                if (in_block) {
                    if (next2 == "*/") { in_block = 0; i += 2 } else i++
                    continue
                }
                if (next2 == "//") break
                if (next2 == "/*") { in_block = 1; i += 2; continue }
                if (c == "\"" || (c == "'\''" && !(i > 1 && substr(line, i - 1, 1) ~ /[0-9]/))) {
                    quote = c; i++
                    while (i <= n && substr(line, i, 1) != quote) {
                        if (substr(line, i, 1) == "\\") i++
                        i++
                    }
                    i++; out = out quote quote
                    continue
                }
                out = out c; i++
            }
            print out
        }' "$1"
}

failures=0
fail() {
    echo "source_rules_test: $1"
    failures=$((failures + 1))
}

# Lines of code_of matching an extended regular expression, as FILE:LINE.
matches() {
    code_of "$1" | grep -nE "$2" | sed "s|^\([0-9]*\):.*|$1:\1|"
}

# Function-local statics that are not constexpr, as FILE:LINE. A block is a function's when
# the text before its brace holds a parenthesis (a function, a lambda) or it lies in one; a
# class, a namespace or an initializer outside a function is not. Preprocessor lines count for
# nothing.
local_statics() {
    code_of "$1" | awk -v file="$1" '
        function word_char(ch) { return ch ~ /[A-Za-z0-9_]/ }
        /^[ \t]*#/ { statement = ""; next }
        {
            line = $0; n = length(line)
            for (i = 1; i <= n; i++) {
                c = substr(line, i, 1)
                if (c == "{" || c == ";") {
                    if (pending != "" && !pending_constexpr)
                        print pending
                    pending = ""
                }
                if (c == "{") {
                    depth++
                    kind[depth] = (depth > 1 && kind[depth - 1] == "code") || statement ~ /[()]/ ? "code" : "other"
                    statement = ""
                } else if (c == "}") {
                    if (depth > 0) depth--
                    statement = ""
                } else if (c == ";") {
                    statement = ""
                } else if (word_char(c) && (i == 1 || !word_char(substr(line, i - 1, 1)))) {
                    j = i
                    while (j <= n && word_char(substr(line, j, 1))) j++
                    word = substr(line, i, j - i)
                    if (word == "static" && depth > 0 && kind[depth] == "code") {
                        pending = file ":" NR
                        pending_constexpr = statement ~ /(^|[^A-Za-z0-9_])constexpr([^A-Za-z0-9_]|$)/
                    } else if (word == "constexpr") {
                        pending_constexpr = 1
                    }
                    statement = statement word
                    i = j - 1
                } else {
                    statement = statement c
                }
            }
            statement = statement " "
        }'
}

product=$(ls agent/*.h agent/*.cpp agent/base/*.h agent/base/*.cpp web/*.h web/*.cpp 2>/dev/null)
everything=$(find agent web sim bench tests fuzz -name '*.h' -o -name '*.cpp' 2>/dev/null | sort)

for file in $product; do
    if [ "$file" != agent/base/format.cpp ]; then
        for at in $(matches "$file" '(^|[^A-Za-z0-9_])v?snprintf[ \t]*\('); do
            fail "$at: snprintf in agent/ or web/: format_text instead (README, Rules every file keeps)"
        done
    fi
    for at in $(matches "$file" '(^|[^A-Za-z0-9_])thread_local([^A-Za-z0-9_]|$)'); do
        fail "$at: thread_local in agent/ or web/: a plain value, or a thread-specific key"
    done
    for at in $(local_statics "$file"); do
        fail "$at: a function-local static that is not constexpr: its guard is the C++ runtime's; at namespace scope instead"
    done
done
for file in $everything; do
    for at in $(matches "$file" 'std::signal[ \t]*\('); do
        fail "$at: std::signal outside platform/: platform::signal or platform::ignore_signal"
    done
done

if [ "$failures" -ne 0 ]; then
    echo "source_rules_test: $failures line(s) against the rules (README, Rules every file keeps)"
    exit 1
fi
echo "source_rules_test: the sources keep the rules"
