#!/bin/sh
# Runs inside the second container, as the oneshot unit korvane-lifecycle.service, under a real
# systemd with a network of its own (loopback only): the package as an administrator meets it.
# dpkg installs it (into overlays of /usr and /var/lib/dpkg that vanish with the container),
# korvane-sim answers on 127.0.0.1 port 80, and the agent runs as deployed: no ETC, names
# through the system's resolver (this container's /etc/hosts), the port through the system's
# services database (/etc/services, netbase's). Then reload and the link-up hooks, an upgrade,
# remove and purge. Results go to /opt/result/results, one "PASS name" or "FAIL name: why" each.
set -u
t=/opt/life
out=/opt/result/results
: > "$out"
key=$(cat "$t/key")
unit=korvane.service
wants=/etc/systemd/system/multi-user.target.wants/$unit

. "$t/checks.sh"
show() { systemctl show -p ActiveState -p SubState -p Result -p StatusText -p MainPID $unit 2>&1; }
# A check is said once: at once, or after the 10 seconds that space checks.
checks_now() {
    journalctl -q -u $unit -o cat --no-pager |
        grep -c -E "^Checking (now: SIGUSR1 ended the pause|in [0-9]+ seconds?, 10 after the last check)\.$"
}
korvane_running() {  # any process whose program is the agent, deleted or not
    for exe in /proc/[0-9]*/exe; do
        case "$(readlink "$exe" 2>/dev/null)" in /usr/bin/korvane | "/usr/bin/korvane (deleted)") return 0 ;; esac
    done
    return 1
}

# Both names at this container's own loopback, for the system's resolver.
printf '127.0.0.1 localhost %s %s\n' "$(cat "$t/echo_host")" "$(cat "$t/update_host")" > /etc/hosts
mkdir -p /var/log
"$t/korvane-sim" --listen 127.0.0.1 --port 80 --addresses 198.51.100.61,198.51.100.62 \
    --result 200 --key "$key" --log /opt/result/sim.log --max-seconds 200 &

# An image made for building may forbid packages to start or stop services (policy-rc.d
# answering 101), and deb-systemd-invoke obeys it, as it should; a booted system has none. It
# goes from this container's /usr overlay alone.
rm -f /usr/sbin/policy-rc.d

# 1. Installed: neither enabled nor started.
dpkg -i "$t/old.deb" </dev/null >/opt/result/dpkg-install.log 2>&1
check installs '[ "$(dpkg-query -W -f "\${Status}" korvane)" = "install ok installed" ]'
check install_leaves_the_unit_disabled '[ "$(systemctl is-enabled $unit 2>&1)" = disabled ]'
check install_leaves_the_unit_stopped '! systemctl --quiet is-active $unit'
check install_makes_the_settings_file '[ "$(stat -c %a:%U /etc/korvane/KORVANE.INI)" = 600:root ] && cmp -s /etc/korvane/KORVANE.INI /usr/share/doc/korvane/examples/KORVANE.INI'
check status_before_any_update '! korvane --status /var/lib/korvane > /opt/result/status-before.txt'

# 2. As deployed: the administrator edits the settings file and enables the unit.
cat > /etc/korvane/KORVANE.INI <<INI
QELNAME: home.qel.example
EMAIL: me@mail.example
QELKEY: $key
PERIOD: 1
INI
cp /etc/korvane/KORVANE.INI /opt/result/edited.INI
systemctl enable --now $unit >/dev/null 2>&1
check deployed_pass_through_the_system_resolver 'wait_until 30 status_has "address 198.51.100.61 from checkip[^,]*, last update result 200"'
pid=$(prop MainPID)
check deployed_without_etc "! tr '\\0' '\\n' < /proc/$pid/environ | grep -q '^ETC='"
korvane --status /var/lib/korvane > /opt/result/status-after.txt; status_after=$?
check status_after_an_accepted_update '[ $status_after = 0 ] && grep -qx "Last seen: 198.51.100.61" /opt/result/status-after.txt && grep -q "^Last accepted: 198.51.100.61 for home.qel.example, recorded " /opt/result/status-after.txt && grep -qx "Agent: running (process $pid)" /opt/result/status-after.txt'

# 3. systemctl reload checks now: a second pass finds the second address and sends it.
systemctl reload $unit
check reload_checks_now 'wait_until 20 status_has "address 198.51.100.62 from checkip[^,]*, last update result 200"'
check reload_logged '[ "$(checks_now)" -eq 1 ]'
check reload_keeps_the_agent '[ "$(prop MainPID)" = "$pid" ]'

# 3b. An edited QELNAME takes effect at reload: said once, and the update goes out with it; an
# edit that would stop a start is refused there, and the agent goes on with what it has.
sed -i 's/^QELNAME: .*/QELNAME: other.qel.example/' /etc/korvane/KORVANE.INI
cp /etc/korvane/KORVANE.INI /opt/result/edited.INI
systemctl reload $unit
check reload_sends_the_edited_name 'wait_until 20 grep -q "qelname=other.qel.example" /opt/result/sim.log'
check reload_says_the_settings_were_read 'journalctl -q -u $unit -o cat | grep -qx "Settings read again from \"KORVANE.INI\"."'
sed -i 's/^QELKEY: .*/; QELKEY:/' /etc/korvane/KORVANE.INI
systemctl reload $unit
check reload_refuses_broken_settings 'wait_until 20 eval "journalctl -q -u $unit -o cat | grep -q \"^\*\* WARNING - Settings not read again\""'
check reload_keeps_the_agent_on_broken_settings 'systemctl --quiet is-active $unit && [ "$(prop MainPID)" = "$pid" ]'
cp /opt/result/edited.INI /etc/korvane/KORVANE.INI
systemctl reload $unit
check reload_after_the_fix 'wait_until 20 eval "[ \"\$(checks_now)\" -eq 4 ]"'

# 4. The link-up hooks ask the running, enabled unit to check; a link going down does not.
# Checks come at least 10 seconds apart (one asked sooner folds into the one waiting), so each
# hook is run once the last check is 10 seconds old.
sleep 11
PPP_IFACE=ppp0 /etc/ppp/ip-up.d/korvane ppp0 /dev/ttyS0 38400 10.1.1.1 10.1.1.2
check ppp_link_up_checks_now 'wait_until 20 eval "[ \"\$(checks_now)\" -eq 5 ]"'
sleep 11
/usr/lib/NetworkManager/dispatcher.d/50-korvane eth0 down
/usr/lib/NetworkManager/dispatcher.d/50-korvane eth0 up
check networkmanager_up_checks_now 'wait_until 20 eval "[ \"\$(checks_now)\" -eq 6 ]"'
systemctl disable $unit >/dev/null 2>&1
PPP_IFACE=ppp0 /etc/ppp/ip-up.d/korvane ppp0 /dev/ttyS0 38400 10.1.1.1 10.1.1.2
sleep 2
check hook_does_nothing_while_disabled '[ "$(checks_now)" -eq 6 ]'
systemctl enable $unit >/dev/null 2>&1

# 5. An upgrade restarts the running agent on the new binary and keeps the edited settings.
pid=$(prop MainPID)
dpkg -i "$t/new.deb" </dev/null >/opt/result/dpkg-upgrade.log 2>&1
check upgrade_succeeds '[ "$(dpkg-query -W -f "\${Version}" korvane)" = "$(cat $t/new_version)" ]'
running_anew() { systemctl --quiet is-active $unit && [ "$(prop MainPID)" != "$pid" ] && [ "$(prop MainPID)" != 0 ]; }
check upgrade_restarts_the_agent 'wait_until 20 running_anew'
newpid=$(prop MainPID)
check upgrade_runs_the_new_binary '[ "$(readlink /proc/$newpid/exe)" = /usr/bin/korvane ] && [ "$(stat -L -c %i /proc/$newpid/exe)" = "$(stat -c %i /usr/bin/korvane)" ]'
check upgrade_keeps_the_edited_settings 'cmp -s /etc/korvane/KORVANE.INI /opt/result/edited.INI'
check upgrade_asked_nothing '! grep -q -i "Configuration file\|conffile" /opt/result/dpkg-upgrade.log'

# 6. Remove stops the agent; purge takes the links and the state folder too.
check state_folder_before_purge '[ -d /var/lib/private/korvane ] && [ -f /var/lib/private/korvane/KORVANE.LOG ]'
check agent_running_before_remove korvane_running
dpkg -r korvane </dev/null >/opt/result/dpkg-remove.log 2>&1
check remove_stops_the_agent '! korvane_running && ! systemctl --quiet is-active $unit'
check remove_keeps_the_enable_link_for_purge '[ -L "$wants" ]'
# Reinstalled while its unit is still enabled: the agent starts again.
dpkg -i "$t/new.deb" </dev/null >/opt/result/dpkg-reinstall.log 2>&1
check reinstall_starts_the_enabled_unit 'wait_until 20 systemctl --quiet is-active $unit'
check reinstall_keeps_the_edited_settings 'cmp -s /etc/korvane/KORVANE.INI /opt/result/edited.INI'
dpkg -P korvane </dev/null >/opt/result/dpkg-purge.log 2>&1
check purge_removes_the_enable_link '[ ! -e "$wants" ] && [ ! -L "$wants" ]'
check purge_removes_the_state '[ ! -e /var/lib/private/korvane ] && [ ! -e /var/lib/korvane ] && [ ! -L /var/lib/korvane ]'
check purge_removes_the_settings '[ ! -e /etc/korvane/KORVANE.INI ]'
check purge_leaves_no_mask '[ ! -L /etc/systemd/system/$unit ]'

check key_not_in_journal "! journalctl -q --no-pager -o verbose | grep -q -F '$key'"
echo "DONE" >> "$out"
