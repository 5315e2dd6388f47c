#!/bin/sh
# Runs inside the container, as the oneshot unit korvane-probe.service, under a real systemd.
# The package's files are in /usr (an overlay); /opt/test holds this script, the fixtures and
# the loopback servers' ETC folders; results go to /opt/result/results, one line each:
# "PASS name" or "FAIL name: why". The container powers off when this ends.
set -u
t=/opt/test
out=/opt/result/results
: > "$out"
key=$(cat "$t/key")
unit=korvane.service

. "$t/checks.sh"
show() { systemctl show -p ActiveState -p SubState -p Result -p NRestarts -p StatusText -p MainPID $unit; }
is() { [ "$(prop "$1")" = "$2" ]; }
# The agent's journal lines at exactly one priority.
at() { journalctl -q -u korvane.service -p "$1..$1" -o cat --no-pager; }
# The test's own settings: ETC pointing at a loopback server, short restart delay.
use() {
    systemctl stop $unit 2>/dev/null || true
    mkdir -p /run/systemd/system/$unit.d
    {
        echo "[Service]"
        echo "Environment=ETC=$t/$1"
        echo "RestartSec=1"
        [ -n "${2:-}" ] && echo "WatchdogSec=$2"
    } > /run/systemd/system/$unit.d/test.conf
    systemctl daemon-reload
    systemctl reset-failed $unit 2>/dev/null || true
}

# The package's files outside /usr land where dpkg would put them; the settings file, which
# postinst makes (tried in the lifecycle boot), is the test's own.
cp -a "$t/tree/etc/." /etc/
mkdir -p /etc/korvane

check on_path command -v korvane
check manual_page 'man -P cat korvane 2>/dev/null | grep -q "keep a dynamic-DNS host name"'
check unit_verifies '[ -z "$(systemd-analyze verify --man=no /lib/systemd/system/korvane.service 2>&1)" ]'

# 1. A good account: ready, a status line, the journal's priorities, private state files.
cp "$t/KORVANE.INI" /etc/korvane/KORVANE.INI
chmod 600 /etc/korvane/KORVANE.INI
use etc-200
systemctl start $unit
check start_gives_active is ActiveState active
check status_line_after_the_pass 'wait_until 20 status_has "Pausing 1 hour; address 198.51.100.23 from checkip[^,]*, last update result 200"'
status=$(prop StatusText)
echo "status: $status" >> "$out"
pid=$(prop MainPID)
uid=$(stat -c %u /proc/"$pid")
echo "state: $(cd /var/lib/korvane && stat -c '%n %a %u' KORVANE.LOG LASTIP.TXT KORVANE.LCK | tr '\n' ' ') agent uid $uid" >> "$out"
check dynamic_user "[ $uid -ge 61184 ] && [ $uid -le 65519 ]"
check state_files_private_and_owned "cd /var/lib/korvane && [ \"\$(stat -c '%a %u' KORVANE.LOG LASTIP.TXT KORVANE.LCK | sort -u)\" = '600 $uid' ]"
check no_perms_warning_for_the_credential '! grep -q "can be read" /var/lib/korvane/KORVANE.LOG'
check journal_info_priority 'at 6 | grep -qx "IP Address = 198.51.100.23"'
check start_check_found_by_identifier 'journalctl -q -t korvane -o cat | grep -qxF "Checking \"/etc/korvane/KORVANE.INI\"; nothing is sent."'
check journal_lines_without_stamp 'journalctl -q -u korvane.service -o cat | grep -qx "Sandovar 12 Dynamic DNS Agent, version 1.2"'
systemctl stop $unit
check stop_gives_inactive is ActiveState inactive
check stop_gives_success is Result success

# 2. No KORVANE.INI: the start fails, and the status names the file.
use etc-200
mv /etc/korvane/KORVANE.INI /etc/korvane/KORVANE.INI.away
systemctl start $unit 2>/dev/null && started=yes || started=no
echo "no settings: start $started, $(show | tr '\n' ' ')" >> "$out"
check no_settings_start_fails [ $started = no ]
check no_settings_names_the_file 'systemctl status $unit 2>&1 | grep -q "AssertPathExists=/etc/korvane/KORVANE.INI was not met"'
check no_settings_not_running '! is ActiveState active'
mv /etc/korvane/KORVANE.INI.away /etc/korvane/KORVANE.INI

# 2b. Settings without a key: the agent itself refuses to start, before READY=1.
cp "$t/KORVANE-nokey.INI" /etc/korvane/KORVANE.INI
use etc-200
systemctl start $unit 2>/dev/null && started=yes || started=no
echo "incomplete settings: start $started, $(show | tr '\n' ' ')" >> "$out"
check incomplete_settings_start_fails [ $started = no ]
check incomplete_settings_not_restarted 'sleep 2; is SubState failed && is NRestarts 0'
# The start-up check names the file it was given.
check incomplete_settings_error_priority 'at 3 | grep -qx "\*\*\* ERROR - No \"qelkey\" in \"/etc/korvane/KORVANE.INI\" file."'
cp "$t/KORVANE.INI" /etc/korvane/KORVANE.INI

# 2c. Settings others can read, and a PERIOD below 1: both warned about at warning priority,
# and the one pass is made.
use etc-200
sed 's/^PERIOD: 1$/PERIOD: 0.5/' "$t/KORVANE.INI" > /etc/korvane/KORVANE.INI
chmod 644 /etc/korvane/KORVANE.INI
systemctl start $unit 2>/dev/null || true
has_warning() { at 4 | grep -qxF -- "$1"; }
exposed_line='** WARNING - "/etc/korvane/KORVANE.INI" can be read by other users (mode 0644): chmod 600 /etc/korvane/KORVANE.INI.'
one_pass_line='** WARNING - PERIOD below 1: the agent makes one pass and stops.'
check exposed_settings_warned 'wait_until 20 has_warning "$exposed_line"'
check one_pass_warned 'wait_until 20 has_warning "$one_pass_line"'
check one_pass_then_inactive 'wait_until 20 is ActiveState inactive'
systemctl stop $unit 2>/dev/null || true
cp "$t/KORVANE.INI" /etc/korvane/KORVANE.INI
chmod 600 /etc/korvane/KORVANE.INI

# 3. A refused update: failed, and never restarted.
use etc-401
systemctl start $unit
check refused_update_fails wait_until 20 is ActiveState failed
sleep 3
echo "refused: $(show | tr '\n' ' ')" >> "$out"
check refused_update_result_exit_code is Result exit-code
check refused_update_not_restarted is NRestarts 0
check refused_error_priority 'at 3 | grep -q "Incorrect \"email\" or \"qelkey\""'

# 3b. Updated too soon: the warning lines come at the journal's warning priority.
use etc-414
systemctl start $unit
check warning_priority 'wait_until 20 eval "at 4 | grep -qx \"\*\* WARNING - Automatic Retry in 60 seconds...\""'
systemctl stop $unit

# 4. A hung agent: its keep-alive stops and the service manager restarts it.
use etc-200 5s
systemctl start $unit
wait_until 20 status_has Pausing
first=$(prop MainPID)
kill -STOP "$first"
restarted() { [ "$(prop NRestarts)" -ge 1 ]; }
running_anew() { is ActiveState active && [ "$(prop MainPID)" != "$first" ]; }
check hung_agent_restarted wait_until 40 restarted
check restarted_agent_runs wait_until 20 running_anew
echo "watchdog: $(show | tr '\n' ' ')" >> "$out"
check watchdog_in_journal 'journalctl -q -u korvane.service --no-pager | grep -q -i "watchdog timeout"'
systemctl stop $unit

# 4b. No answer from the update server (a stall the agent's watch ends after 30 seconds): the
# unit stays active and says so, and the update arrives after the 5-minute pause.
use etc-outage
systemctl start $unit
check outage_pause_in_status 'wait_until 60 status_has "Pausing 5 minutes: no answer from the update server"'
check outage_unit_stays_active is ActiveState active
check outage_warning_priority 'at 4 | grep -qx "\*\* WARNING - Update server silent; retry in 5 minutes."'
check outage_update_arrives_after_the_pause 'wait_until 330 status_has "address 198.51.100.50 from checkip[^,]*, last update result 200"'
check outage_recorded 'head -1 /var/lib/korvane/ACCEPTED.TXT | grep -qx 198.51.100.50'
check outage_not_restarted is NRestarts 0
echo "outage: $(show | tr '\n' ' ')" >> "$out"
systemctl stop $unit

# 4c. A wrong key (401) leaves the unit failed; once the key is fixed, a restart sends the
# update that was never accepted.
sed 's/^QELKEY: .*/QELKEY: not-the-key/' "$t/KORVANE.INI" > /etc/korvane/KORVANE.INI
use etc-keyfix
systemctl start $unit
check wrong_key_fails wait_until 20 is ActiveState failed
cp "$t/KORVANE.INI" /etc/korvane/KORVANE.INI
systemctl restart $unit
check fixed_key_update_arrives 'wait_until 20 status_has "address 198.51.100.51 from checkip[^,]*, last update result 200"'
check accepted_record_private 'head -1 /var/lib/korvane/ACCEPTED.TXT | grep -qx 198.51.100.51 && [ "$(stat -c %a /var/lib/korvane/ACCEPTED.TXT)" = 600 ]'
systemctl stop $unit

# 5. The key is in none of journal, log and status line.
check key_not_in_journal "! journalctl -q --no-pager -o verbose | grep -q -F '$key'"
check key_not_in_log "! grep -q -F '$key' /var/lib/korvane/KORVANE.LOG"
check key_not_in_status "! echo \"\$status\" | grep -q -F '$key'"

for p in 3 4 6; do
    echo "journal, priority $p:" >> "$out"
    at $p | sort | uniq -c | head -20 >> "$out"
done
echo "DONE" >> "$out"
