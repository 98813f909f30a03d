#!/bin/sh
# A private CUPS scheduler for the printing test, so that it prints through the real printing system
# without touching the machine's own. Everything lives under DIR: configuration, spool, cache, state and
# logs. The scheduler listens on the Unix socket DIR/cups.sock (give it to clients as CUPS_SERVER) and has
# one queue, "fumo-pdf", whose device is the file DIR/out/printed.pdf, behind the generic PDF printer
# driver of cups-filters.
#
# DIR is a link to a fresh folder under /tmp that every user may enter: a scheduler started by root runs
# its filters as the user lp, who must reach the queue's files wherever the build folder lies (a checkout
# in a home folder is closed to other users). Started by another user, the scheduler and its filters run
# as that user.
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

# cupsd and lpadmin live in /usr/sbin, which is not on every user's PATH.
PATH=$PATH:/usr/sbin:/sbin

# Who the scheduler runs its filters as: root's scheduler hands them to lp, anyone else's runs them itself.
owner() {
    if [ "$(id -u)" -eq 0 ]; then
        echo "SystemGroup root"
    else
        printf 'User %s\nGroup %s\nSystemGroup %s\n' "$(id -un)" "$(id -gn)" "$(id -gn)"
    fi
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

# Stops the scheduler of an earlier run and removes its folder.
remove_earlier() {
    stop
    if [ -L "$dir" ]; then
        old=$(readlink "$dir")
        rm -f "$dir"
        case $old in /tmp/fumo-cups.*) rm -rf "$old" ;; esac
    fi
    rm -rf "$dir"
}

setup() {
    command -v cupsd >/dev/null || fail "cupsd not found: install the packages cups, cups-client and cups-filters"
    [ -f "$ppd" ] || fail "$ppd not found: install the package cups-filters"
    # A Unix socket path holds at most 107 bytes.
    [ "${#socket}" -le 100 ] || fail "the socket path $socket is too long for a Unix socket; use a shorter build folder"

    remove_earlier
    mkdir -p "$(dirname "$dir")"
    run=$(mktemp -d /tmp/fumo-cups.XXXXXX)
    chmod 755 "$run"
    ln -s "$run" "$dir"
    mkdir -p "$dir/conf/ppd" "$dir/spool/tmp" "$dir/cache" "$dir/state" "$dir/log" "$dir/out"

    # The scheduler and its filters are given the folder's own path under /tmp, which they can reach,
    # not the link in the build folder.
    cat >"$dir/conf/cups-files.conf" <<CONF
ServerRoot $run/conf
RequestRoot $run/spool
TempDir $run/spool/tmp
CacheDir $run/cache
StateDir $run/state
AccessLog $run/log/access_log
ErrorLog $run/log/error_log
PageLog $run/log/page_log
FileDevice Yes
$(owner)
CONF
    cat >"$dir/conf/cupsd.conf" <<CONF
Listen $run/cups.sock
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
    lpadmin -p "$queue" -E -v "file://$run/out/printed.pdf" -P "$ppd" 2>&1 | grep -v 'deprecated' >&2 || true
    lpstat -p "$queue" >/dev/null 2>&1 || { stop; fail "cannot add the queue $queue"; }
    echo "CUPS scheduler at $socket with queue $queue"
}

case $action in
setup) setup ;;
cleanup) stop ;;
*) usage ;;
esac
