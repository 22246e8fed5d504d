#!/bin/bash
# Plays the OpenVPN client for the tunnel's tests. It writes what it was
# given to $ORVANE_TEST_FAKE_OPENVPN_RECORD (its arguments, one per line, then the
# content of the file after --auth-user-pass) and behaves as
# $ORVANE_TEST_FAKE_OPENVPN_MODE says:
#   up       the completion line split over two writes, then runs on
#   silent   prints now and then, never the completion line
#   refused  reports a refused account and ends
#   stop     with "stop": nothing else
record="${ORVANE_TEST_FAKE_OPENVPN_RECORD:-}"
# Without a record of its own it does nothing: a rename onto a default such
# as /dev/null would replace the device.
if [ -z "$record" ]; then echo "fake openvpn: no record file" >&2; exit 2; fi
auth=""
previous=""
{
  for arg in "$@"; do
    echo "arg:$arg"
    if [ "$previous" = "--auth-user-pass" ]; then auth="$arg"; fi
    previous="$arg"
  done
  if [ -n "$auth" ]; then
    echo "mode:$(stat -c %a "$auth")"
    sed 's/^/auth:/' "$auth"
  fi
  echo "pid:$$"
} > "$record.tmp" && mv "$record.tmp" "$record"

case "${ORVANE_TEST_FAKE_OPENVPN_MODE:-up}" in
  up)
    echo "2026-12-15 OpenVPN 2.6 starting"
    printf 'Initialization Seq'
    sleep 0.2
    printf 'uence Completed\n'
    # Runs on as itself (an exec would change the program the client
    # recorded), ending soon after a signal.
    while :; do sleep 0.1; done
    ;;
  silent)
    for _ in $(seq 1 600); do echo "TCP connection attempt"; sleep 0.1; done
    ;;
  refused)
    echo "AUTH: Received control message: AUTH_FAILED"
    echo "SIGTERM[soft,auth-failure] received, process exiting"
    exit 1
    ;;
esac
