#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command, sampling its anonymous memory (RssAnon in /proc) every few
# milliseconds, and writes the peak in KiB to REPORT. The command keeps this
# script's standard streams; its exit status is this script's.
#   peak_anon.sh REPORT COMMAND [ARG ...]
set -uo pipefail
report=$1
shift
"$@" 0<&0 &  # an explicit redirection keeps standard input from /dev/null
pid=$!
peak=0
while kill -0 "$pid" 2> /dev/null; do
    while read -r key value _; do
        if [ "$key" = RssAnon: ] && [ "$value" -gt "$peak" ]; then peak=$value; fi
    done < "/proc/$pid/status" 2> /dev/null
    sleep 0.005
done
wait "$pid"
status=$?
echo "$peak" > "$report"
exit "$status"
