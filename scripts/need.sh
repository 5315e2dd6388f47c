# Sourced by the scripts: need_packages PACKAGE... installs the Debian packages that are missing,
# through apt-get when running as root or when sudo works without a password; otherwise it
# prints the one apt-get line to run and stops the script. try_packages PACKAGE... is the same
# for what a script can do without: quiet, and where it cannot install them it returns 1.
need_packages() {
    if ! command -v dpkg-query >/dev/null 2>&1; then
        echo "== not a Debian or Ubuntu system: make sure these are installed: $*" >&2
        return 0
    fi
    local missing=() p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            sudo=(sudo -n)
        else
            echo "$(basename "$0"): these packages are missing: ${missing[*]}" >&2
            echo "Install them with this line, then run $(basename "$0") again:" >&2
            # Through su as root where this machine has no sudo.
            if command -v sudo >/dev/null 2>&1; then
                echo "    sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
            else
                echo "    su -c 'apt-get install -y --no-install-recommends ${missing[*]}'" >&2
            fi
            exit 1
        fi
    fi
    echo "== installing ${missing[*]}"
    # The package lists of a fresh machine may be empty or old.
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

try_packages() {
    (need_packages "$@") >/dev/null 2>&1  # a subshell: need_packages' stop ends only it
}
