#!/bin/sh
# Runs a command on an X display of its own with a window manager (openbox), on a GNOME desktop as far
# as Qt can tell: Qt then shows the platform's own dialogs (GTK's), and a new window gets the keyboard
# as it does for a user.
#
#   desktop-session.sh COMMAND [ARGUMENT...]
set -eu

fail() {
    echo "desktop-session: $*" >&2
    exit 1
}
for tool in Xvfb openbox xdotool xprop; do
    command -v "$tool" >/dev/null || fail "$tool not found: install the packages xvfb, openbox, xdotool and x11-utils"
done

work=$(mktemp -d)
xvfb="" wm=""
end() {
    [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap end EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb picks a free display number and writes it once it accepts clients.
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
DISPLAY=:$(cat "$work/display")
export DISPLAY

openbox >"$work/openbox.log" 2>&1 &
wm=$!
# The window manager has taken over once it names itself on the root window.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    { cat "$work/openbox.log" >&2; fail "openbox did not start"; }

# GTK's settings live in memory: the session has no D-Bus for dconf.
XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=memory QT_QPA_PLATFORM=xcb "$@"
