#!/bin/sh
# The cron job many users write instead of an agent: fetch the echo page, and when the address
# differs from the one kept in LASTIP, send the update request. Both by address, on loopback.
#   curl_update.sh PORT
set -eu
base="http://127.0.0.1:$1"
ip=$(curl -s -m 10 "$base/" | grep -Eo '[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+' | head -n 1)
[ -n "$ip" ] || exit 1
if [ -f LASTIP ] && [ "$(cat LASTIP)" = "$ip" ]; then
    exit 0
fi
curl -s -m 10 -o /dev/null "$base/webclient/qelperl.html?qelname=myhost.example.net&email=owner%40example.net&qelkey=bench-key&ipaddress=$ip&system=curl&info=cron"
echo "$ip" > LASTIP
