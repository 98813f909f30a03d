#!/bin/sh
# A private CUPS scheduler for the printing test, so that it prints through the real printing system
# without touching the machine's own. Everything lives under DIR: configuration, spool, cache, state and
# logs. The scheduler listens on the Unix socket DIR/cups.sock (give it to clients as CUPS_SERVER) and has
# one queue, "fumo-pdf", whose device is the file DIR/out/printed.pdf, behind the generic PDF printer
# driver of cups-filters.
#
#   cups-fixture.sh setup DIR     starts the scheduler and adds the queue
#   cups-fixture.sh cleanup DIR   stops the scheduler (its logs stay in DIR/log)
set -eu

usage() {
    echo "usage: $0 setup|cleanup DIR" >&2
    exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2
socket=$dir/cups.sock
queue=fumo-pdf
ppd=/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd

fail() {
    echo "cups-fixture: $*" >&2
    exit 1
}

# Stops the scheduler that the pid file names, if it still runs.
stop() {
    [ -f "$dir/cupsd.pid" ] || return 0
    pid=$(cat "$dir/cupsd.pid")
    rm -f "$dir/cupsd.pid"
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = cupsd ] || return 0
    kill "$pid"
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

setup() {
    [ "$(id -u)" -eq 0 ] || fail "must run as root: the scheduler runs its filters as the user lp"
    command -v cupsd >/dev/null || fail "cupsd not found: install the packages cups, cups-client and cups-filters"
    [ -f "$ppd" ] || fail "$ppd not found: install the package cups-filters"
    # A Unix socket path holds at most 107 bytes.
    [ "${#socket}" -le 100 ] || fail "the socket path $socket is too long for a Unix socket; use a shorter build folder"

    stop
    rm -rf "$dir"
    mkdir -p "$dir/conf/ppd" "$dir/spool/tmp" "$dir/cache" "$dir/state" "$dir/log" "$dir/out"

    cat >"$dir/conf/cups-files.conf" <<CONF
ServerRoot $dir/conf
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
SystemGroup root
FileDevice Yes
CONF
    cat >"$dir/conf/cupsd.conf" <<CONF
Listen $socket
LogLevel debug
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF

    # Its own session, and no inherited output, so that the caller does not wait for it to end.
    setsid cupsd -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" \
        </dev/null >"$dir/log/cupsd.out" 2>&1 &
    echo $! >"$dir/cupsd.pid"

    export CUPS_SERVER="$socket"
    # lpstat -r succeeds either way; only its words tell.
    running() { [ "$(lpstat -r 2>/dev/null)" = "scheduler is running" ]; }
    for _ in $(seq 100); do
        running && break
        sleep 0.1
    done
    if ! running; then
        cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
        stop
        fail "the scheduler did not start"
    fi
    # A driver is deprecated in CUPS 2.4 but still the way to a queue that writes a PDF file.
    lpadmin -p "$queue" -E -v "file://$dir/out/printed.pdf" -P "$ppd" 2>&1 | grep -v 'deprecated' >&2 || true
    lpstat -p "$queue" >/dev/null 2>&1 || { stop; fail "cannot add the queue $queue"; }
    echo "CUPS scheduler at $socket with queue $queue"
}

case $action in
setup) setup ;;
cleanup) stop ;;
*) usage ;;
esac
