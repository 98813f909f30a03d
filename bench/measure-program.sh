#!/usr/bin/env bash
# Measures the running program against the instrument simulator (fumo-instrument on a pseudo-terminal):
# idle CPU, CPU time per MB received, the cost of receiving beside cat's on a real X server, resident
# memory, start-up, saving and printing. Builds a release build in build/bench, prints a table and writes
# it to build/bench/report.txt. Linux only.
#
# Usage: bench/measure-program.sh [--sections LIST] [--idle-seconds S] [--startup-runs N]
#                                 [--full-rate-mb MB] [--paced-mb MB] [--versus-cat RATE:MB,...]
#                                 [--memory-mb MB,MB] [--print-lines N] [--journal-seconds S]
#                                 [--cpus LIST] [--latency-records N] [--latency-seconds S]
#                                 [--latency-rounds N] [--latency-fumo PATH]
#
#   --sections LIST    The parts measured, comma-separated, in this order (default all of them):
#                      idle, startup, receive, versus-cat, memory (memory also saves and prints),
#                      journal, latency.
#   --idle-seconds S   How long the idle CPU of the real fumo binary is sampled (default 20).
#   --startup-runs N   Start-ups measured; the table shows the first (cold) one and the median (default 5).
#   --full-rate-mb MB  Received at the full rate the polling allows, 2048 bytes per 10 ms tick (default 5,
#                      about 25 s). The simulator sends at 240 kB/s, a little faster than that.
#   --paced-mb MB      Received from a simulator paced like a 115200 baud line, 11.5 kB/s (default 0.5,
#                      about 45 s).
#   --versus-cat RATE:MB,...
#                      The same stream, paced at RATE bit/s, received by `cat > file` and then by fumo
#                      on a real X server (Xvfb), MB each (default 9600:0.05,115200:0.5,2000000:5; 2000000
#                      is 200 kB/s, about the most the polling takes, 2048 bytes per 10 ms tick). For each:
#                      CPU-seconds per MB of both and fumo's ratio to cat (the figure that carries between
#                      machines), the same of a Qt program with a window that only reads the line and
#                      writes the bytes (bench_event_loop_floor: what any Qt program pays for waking up),
#                      the X server's CPU per MB while fumo receives, fumo's repaints per
#                      second, and the wake-ups per kB of cat and of fumo's interface thread (voluntary
#                      context switches: each one is a pass of the event loop).
#   --memory-mb MB,MB  Amounts after which the resident memory is read (default 10,100). To get there
#                      sooner, this run takes up to 65535 bytes a tick (ComPortInBufSize raised from its
#                      2048) from a simulator sending 1000-record transfers 40 times a second, about
#                      2.4 MB/s: 100 MB in about 45 s instead of 8 minutes. The transcript holds the same
#                      bytes either way, and small transfers keep the port's own buffer small, as a real
#                      line does. Afterwards the transcript of the last amount is saved.
#   --print-lines N    Lines of instrument records printed to a PDF file (default 100000).
#   --journal-seconds S  The journal's cost, last: CPU per MB at both rates with the journal and without it
#                      (its folder made unwritable, which turns it off), each measured twice, alternating;
#                      its syncs per second while data flows for S seconds (strace counts fdatasync); idle
#                      CPU and wake-ups with the port open, with and without it. 0 skips it (default 20).
#   --latency-records N  The latency section: the same stream into the real fumo and into picocom in an
#   --latency-seconds S  xterm, one after the other, on a real X server (Xvfb). bench_latency_probe feeds
#                      the pseudo-terminal at the line's pace, 10 ms at a time, and takes X DAMAGE reports
#                      on the receiver's window; each report is checked against a grab of the window (only
#                      a changed picture counts). For each program: a lone record after a quiet second at
#                      9600 bit/s, N times (default 20; shown once the window shows the picture it settles
#                      on), median, p95 and max from its last byte; a steady stream of S seconds (default
#                      10) at 9600 and at 115200 bit/s, the same from each record's last byte to the next
#                      change, and the changes per second; then the same streams again with no one
#                      watching the window, for the CPU-seconds per MB of the program (both xterm and
#                      picocom for the terminal) and of the X server.
#   --latency-rounds N The unwatched streams are measured N times (default 5), fumo and the terminal in
#                      turn, both rates each round: on two CPUs one run's CPU figures differ from the
#                      next by up to half, more than most changes weigh. The table shows the medians
#                      (program, X server, and of their sums, which the verdict compares), and each
#                      round's ratio of fumo's sum to the terminal's, in the order of the rounds.
#   --latency-fumo PATH  The fumo the latency section measures instead of the one built (another build of
#                      it, to compare).
#   --cpus LIST        Runs everything measured (the simulator, cat, fumo, the X server) on these CPUs only,
#                      a list as taskset takes it (0,1 or 0-3): a machine with that many cores, measured on
#                      a larger one. How many cores there are moves cat's cost more than fumo's, so the
#                      ratio to cat is only compared between runs on as many cores. Default: all of them.
#
# MB here is 10^6 bytes; memory is shown in MiB as the kernel counts it (VmRSS, VmHWM). CPU is user plus
# system time of the whole process: from /proc/PID/stat for the real fumo binary, from getrusage inside
# fumo_bench_program (fumo started exactly as main starts it, with measuring points added).
set -euo pipefail
export LC_ALL=C # also the decimal point of $EPOCHREALTIME and printf
# shellcheck source-path=SCRIPTDIR source=../scripts/lib.sh
source "$(dirname "$0")/../scripts/lib.sh"

sections=idle,startup,receive,versus-cat,memory,journal,latency
idle_seconds=20
startup_runs=5
full_rate_mb=5
paced_mb=0.5
memory_mb=10,100
versus_cat=9600:0.05,115200:0.5,2000000:5
print_lines=100000
journal_seconds=20
latency_records=20
latency_seconds=10
latency_rounds=5
latency_fumo=
cpus=
while [ $# -gt 0 ]; do
    case $1 in
    --sections) sections=$2 ;;
    --idle-seconds) idle_seconds=$2 ;;
    --startup-runs) startup_runs=$2 ;;
    --full-rate-mb) full_rate_mb=$2 ;;
    --paced-mb) paced_mb=$2 ;;
    --versus-cat) versus_cat=$2 ;;
    --memory-mb) memory_mb=$2 ;;
    --print-lines) print_lines=$2 ;;
    --journal-seconds) journal_seconds=$2 ;;
    --cpus) cpus=$2 ;;
    --latency-records) latency_records=$2 ;;
    --latency-seconds) latency_seconds=$2 ;;
    --latency-rounds)
        [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || {
            echo "measure-program.sh: --latency-rounds takes a whole number from 1" >&2
            exit 2
        }
        latency_rounds=$2
        ;;
    --latency-fumo) latency_fumo=$2 ;;
    -h | --help)
        sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "measure-program.sh: unknown option $1; try --help" >&2
        exit 2
        ;;
    esac
    [ $# -ge 2 ] || {
        echo "measure-program.sh: $1 needs a value" >&2
        exit 2
    }
    shift 2
done

# cpu_count LIST: how many CPUs a list as taskset takes it (0,2-5) names.
cpu_count() {
    awk -v list="$1" 'BEGIN { n = split(list, parts, ",")
        for (i = 1; i <= n; i++) count += split(parts[i], range, "-") == 2 ? range[2] - range[1] + 1 : 1
        print count }'
}
# taskset takes a list that names CPUs this machine lacks and leaves those out, so the list is tried on a
# process of its own first: the CPUs it gets must be all those named.
if [ -n "$cpus" ]; then
    pinned=$(taskset -c "$cpus" awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status 2>/dev/null) || pinned=
    if [ -z "$pinned" ] || [ "$(cpu_count "$pinned")" != "$(cpu_count "$cpus")" ]; then
        echo "measure-program.sh: --cpus $cpus: not a list of this machine's CPUs (0 to $(($(nproc --all) - 1)))" >&2
        exit 2
    fi
fi

fumo_install "${FUMO_BUILD_PACKAGES[@]}" "${FUMO_BENCH_PACKAGES[@]}"
build="$FUMO_ROOT/build/bench"
mkdir -p "$build" # its build log goes beside it, also on a fresh checkout
fumo_build "$build" Release -DFUMO_BENCHMARKS=ON -DBUILD_TESTING=OFF >"$FUMO_ROOT/build/bench-build.log" 2>&1 || {
    cat "$FUMO_ROOT/build/bench-build.log" >&2
    exit 1
}
fumo="$build/app/fumo"
instrument="$build/tools/fumo-instrument"
program="$build/bench/fumo_bench_program"

# Pinned after the build, which takes every core: whatever this script starts from here on inherits it.
[ -z "$cpus" ] || taskset -pc "$cpus" $$ >/dev/null
work=$(mktemp -d "$build/run.XXXXXX")
simulator_pid=
fumo_pid=
xvfb_pid=
display=
stop() { # stop PID: ends a process this script started, and waits for it
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    stop "$fumo_pid"
    stop "$simulator_pid"
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"
# fumo's journals of received bytes go to the run's folder, never the user's.
export XDG_STATE_HOME="$work/state"

die() {
    echo "measure-program.sh: $*" >&2
    exit 1
}

# first_line PID FILE: the first line that process PID writes to FILE, waited for at most 5 s; empty when
# none came or PID ended first. The caller empties FILE before starting PID, so that this never reads the
# line of the one before.
first_line() {
    local line='' _
    for _ in $(seq 100); do
        IFS= read -r line <"$2" && break
        kill -0 "$1" 2>/dev/null || break
        sleep 0.05
    done
    echo "$line"
}

# fumo_on LINE: fumo's configuration with its COM1 on LINE, and COM1 chosen.
fumo_on() {
    printf '[Application]\nComport=1\n[Ports]\nCOM1=%s\n' "$1" >"$XDG_CONFIG_HOME/fumo.ini"
}

# start_simulator ARGS...: starts fumo-instrument on a new pseudo-terminal and maps fumo's COM1 to it.
start_simulator() {
    stop "$simulator_pid"
    : >"$work/simulator.out"
    "$instrument" "$@" >"$work/simulator.out" 2>>"$work/simulator.err" &
    simulator_pid=$!
    simulator_line=$(first_line "$simulator_pid" "$work/simulator.out")
    [ -n "$simulator_line" ] || die "the simulator did not start: $(cat "$work/simulator.err")"
    fumo_on "$simulator_line"
}

# measure ARGS...: runs fumo_bench_program with ARGS; its output goes to $work/measured.
measure() {
    "$program" "$@" >"$work/measured" 2>>"$work/program.err" ||
        die "fumo_bench_program $* failed: $(tail -5 "$work/program.err")"
}

# field KEY [N]: the value after KEY on the Nth line (default 1) of the last measurement that begins with
# KEY; with KEY2 given as a third argument, the value after KEY2 on that line.
field() {
    awk -v key="$1" -v nth="${2:-1}" -v sub_key="${3:-$1}" '
        $1 == key && ++seen == nth { for (i = 1; i < NF; i += 2) if ($i == sub_key) print $(i + 1) }' \
        "$work/measured"
}

calc() { awk "BEGIN { printf \"$1\", $2 }"; }
mb_to_bytes() { calc "%d" "$1 * 1000000"; }

# The user and system CPU ticks of a process, from /proc/PID/stat (the fields after the command name).
cpu_ticks() {
    local stat fields
    stat=$(<"/proc/$1/stat")
    read -ra fields <<<"${stat##*) }"
    echo $((fields[11] + fields[12]))
}

rows=()
row() { rows+=("$(printf '%-52s %-36s %s' "$1" "$2" "${3:-}")"); }
verdict() { # verdict FIGURE OP LIMIT: "met" or "MISSED"
    if awk "BEGIN { exit !($1 $2 $3) }"; then echo met; else echo MISSED; fi
}

# Idle CPU of the real fumo binary with its port open on a line that stays silent after one record.
measure_idle() {
    echo "Idle CPU of fumo with the port open, ${idle_seconds} s ..."
    start_simulator --records 1 --repeat 86400 --baud 0
    "$fumo" >/dev/null 2>"$work/fumo.err" &
    fumo_pid=$!
    opened=
    for _ in $(seq 100); do
        for fd in "/proc/$fumo_pid/fd/"*; do
            [ "$(readlink "$fd" 2>/dev/null)" = "$simulator_line" ] && opened=yes
        done
        [ -z "$opened" ] || break
        kill -0 "$fumo_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$opened" ] || die "fumo did not open $simulator_line: $(cat "$work/fumo.err")"
    sleep 2 # past the start-up work
    ticks_before=$(cpu_ticks "$fumo_pid")
    time_before=$EPOCHREALTIME
    sleep "$idle_seconds"
    ticks_after=$(cpu_ticks "$fumo_pid")
    time_after=$EPOCHREALTIME
    stop "$fumo_pid"
    fumo_pid=
    idle=$(calc "%.3f" "($ticks_after - $ticks_before) / $(getconf CLK_TCK) / ($time_after - $time_before) * 100")
    row "idle CPU, port open (${idle_seconds} s)" "${idle} % of one core" "goal < 0.5 %: $(verdict "$idle" '<' 0.5)"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Start-up: to the window shown, and to the first byte shown when a record is already waiting.
measure_startup() {
    echo "Start-up, ${startup_runs} runs ..."
    shown=()
    first=()
    for _ in $(seq "$startup_runs"); do
        start_simulator --records 1 --baud 0 --linger 60
        measure --launched "$EPOCHREALTIME"
        shown+=("$(field window_shown_s)")
        first+=("$(field first_byte_shown_s)")
    done
    row "start-up to window shown" "$(calc "%.3f s median, %.3f s first run" "$(median "${shown[@]}"), ${shown[0]}")"
    row "start-up to first byte shown" "$(calc "%.3f s median, %.3f s first run" "$(median "${first[@]}"), ${first[0]}")"
    start_rss=$(field start_rss_kib)
    row "resident memory at start (window shown)" "$(calc "%.1f MiB" "$start_rss / 1024")"
    row "resident memory when the first byte shows" "$(calc "%.1f MiB" "$(field first_byte_rss_kib) / 1024")"
}

# CPU per MB received: at the full rate the polling allows, and at a 115200 baud line's pace.
cpu_per_mb() { # cpu_per_mb LABEL MB SIMULATOR_BAUD
    echo "Receiving $2 MB, $1 ..."
    start_simulator --records 100000 --repeat 1 --baud "$3"
    measure --checkpoints "$(mb_to_bytes "$2")"
    local bytes cpu wall
    bytes=$(field checkpoint_bytes)
    cpu=$(field checkpoint_bytes 1 cpu_s)
    wall=$(field checkpoint_bytes 1 wall_s)
    row "CPU per MB received, $1" \
        "$(calc "%.3f s/MB (%.2f %% of a core)" "$cpu / ($bytes / 1e6), $cpu / $wall * 100")" \
        "$(calc "%.1f MB in %.1f s: %.1f kB/s" "$bytes / 1e6, $wall, $bytes / $wall / 1000")"
}
measure_receive() {
    cpu_per_mb "full poll rate (2048 B / 10 ms)" "$full_rate_mb" 2400000
    cpu_per_mb "115200 baud pace" "$paced_mb" 115200
}

# x_display: starts Xvfb once, on a free display number, and sets display and xvfb_pid.
x_display() {
    [ -z "$display" ] || return 0
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    display=$(first_line "$xvfb_pid" "$work/display")
    [ -n "$display" ] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
}
end_x_display() {
    stop "$xvfb_pid"
    xvfb_pid=
    display=
}

# The time all threads of a process have run, in seconds, from /proc/PID/task/*/schedstat (nanoseconds):
# the ticks of /proc/PID/stat are too coarse for cat, which runs for a fraction of a second in all.
cpu_seconds() {
    calc "%.6f" "$(awk '{ ns += $1 } END { print ns + 0 }' /proc/"$1"/task/*/schedstat) / 1e9"
}

# receive_into NAME BYTES COMMAND...: sends the paced stream (the simulator's options in the array
# stream) to COMMAND, which is given the line and writes what it receives to its standard output,
# $work/NAME.out, until BYTES arrived; sets received_cpu and received_wakeups, counted from the first
# byte written as fumo's are (so without the receiver's start-up), and received_bytes.
receive_into() {
    local name=$1 bytes=$2 pid cpu_before wakeups_before
    shift 2
    start_simulator "${stream[@]}"
    stty -F "$simulator_line" raw -echo
    : >"$work/$name.out" # there before the loops below read its size, whenever the receiver gets to run
    "$@" "$simulator_line" >"$work/$name.out" &
    pid=$!
    while [ ! -s "$work/$name.out" ]; do
        kill -0 "$pid" 2>/dev/null || die "$name ended before a byte arrived"
        sleep 0.01
    done
    cpu_before=$(cpu_seconds "$pid")
    wakeups_before=$(wakeups "$pid")
    while [ "$(stat -c %s "$work/$name.out")" -lt "$bytes" ]; do
        kill -0 "$pid" 2>/dev/null || die "$name ended before $bytes bytes arrived"
        sleep 0.05
    done
    received_cpu=$(calc "%.6f" "$(cpu_seconds "$pid") - $cpu_before")
    received_wakeups=$(($(wakeups "$pid") - wakeups_before))
    received_bytes=$(stat -c %s "$work/$name.out")
    stop "$pid"
}

# The same stream, paced, received first by `cat > file`, then by the least a Qt program with a window
# does (bench_event_loop_floor: a read notifier, a read and a write a block), and then by fumo on the X
# server. fumo's CPU is counted from its first byte (getrusage), the X server's over fumo's whole run.
versus_cat() { # versus_cat BAUD MB
    local baud=$1 mb=$2 bytes cat_cpu cat_wakeups cat_bytes floor_per_mb x_before x_after
    local stream=(--records 100000 --repeat 1 --baud "$baud" --seed 20)
    bytes=$(mb_to_bytes "$mb")
    echo "Receiving $mb MB at $baud bit/s: cat, a Qt program that only reads, then fumo on Xvfb ..."
    receive_into cat "$bytes" cat
    cat_cpu=$received_cpu
    cat_wakeups=$received_wakeups
    cat_bytes=$received_bytes

    x_display
    QT_QPA_PLATFORM=xcb DISPLAY=":$display" receive_into floor "$bytes" "$build/bench/bench_event_loop_floor"
    floor_per_mb=$(calc "%.4f" "$received_cpu / ($received_bytes / 1e6)")

    start_simulator "${stream[@]}"
    x_before=$(cpu_seconds "$xvfb_pid")
    QT_QPA_PLATFORM=xcb DISPLAY=":$display" measure --checkpoints "$bytes"
    x_after=$(cpu_seconds "$xvfb_pid")
    local received cpu wall paints wakeups cat_per_mb fumo_per_mb ratio goal=
    received=$(field checkpoint_bytes)
    cpu=$(field checkpoint_bytes 1 cpu_s)
    wall=$(field checkpoint_bytes 1 wall_s)
    paints=$(field checkpoint_bytes 1 paints)
    wakeups=$(field checkpoint_bytes 1 wakeups)
    cat_per_mb=$(calc "%.4f" "$cat_cpu / ($cat_bytes / 1e6)")
    fumo_per_mb=$(calc "%.4f" "$cpu / ($received / 1e6)")
    ratio=$(calc "%.1f" "$fumo_per_mb / $cat_per_mb")
    [ "$baud" -lt 115200 ] || goal="; goal <= 3 x: $(verdict "$ratio" '<=' 3)"
    row "beside cat, $baud bit/s ($(calc "%.1f" "$baud / 10000") kB/s), $mb MB" \
        "cat $(calc "%.3f" "$cat_per_mb"), fumo $(calc "%.3f" "$fumo_per_mb") s/MB: $ratio x" \
        "$(calc "a Qt program that only reads %.3f s/MB (%.1f x cat); X server %.3f s/MB; %.1f repaints/s; wake-ups per kB: cat %.1f, fumo %.1f" "$floor_per_mb, $floor_per_mb / $cat_per_mb, ($x_after - $x_before) / ($received / 1e6), $paints / $wall, $cat_wakeups / ($cat_bytes / 1e3), $wakeups / ($received / 1e3)")$goal"
}
measure_versus_cat() {
    local pair
    IFS=, read -ra pairs <<<"$versus_cat"
    for pair in "${pairs[@]}"; do
        versus_cat "${pair%%:*}" "${pair#*:}"
    done
    end_x_display
}

# Memory after the given amounts, then saving that transcript and printing records to PDF.
measure_memory() {
    echo "Receiving ${memory_mb} MB for memory, then saving and printing ${print_lines} lines ..."
    IFS=, read -ra amounts <<<"$memory_mb"
    checkpoints=()
    for mb in "${amounts[@]}"; do checkpoints+=("$(mb_to_bytes "$mb")"); done
    start_simulator --records 1000 --repeat 0.025 --baud 0
    measure --in-buf-size 65535 --checkpoints "$(
        IFS=,
        echo "${checkpoints[*]}"
    )" --save "$work/saved.csv" --print-lines "$print_lines" --pdf "$work/printed.pdf"
    stop "$simulator_pid"
    simulator_pid=
    start_rss=$(field start_rss_kib)
    for i in "${!amounts[@]}"; do
        n=$((i + 1))
        bytes=$(field checkpoint_bytes "$n")
        rss=$(field checkpoint_bytes "$n" rss_kib)
        hwm=$(field checkpoint_bytes "$n" hwm_kib)
        limit=$(calc "%.0f" "$start_rss + 1.3 * $bytes / 1024")
        row "resident memory after ${amounts[$i]} MB received" \
            "$(calc "%.1f MiB (peak %.1f MiB)" "$rss / 1024, $hwm / 1024")" \
            "$(calc "%.2f x the bytes above start; goal <= start + 1.3 x bytes = %.1f MiB" \
                "($rss - $start_rss) * 1024 / $bytes, $limit / 1024"): $(verdict "$rss" '<=' "$limit")"
    done
    save=$(field save_s)
    row "saving $(calc "%.1f" "$(field save_s 1 bytes) / 1e6") MB" "$(calc "%.3f s (CPU %.3f s)" "$save, $(field save_s 1 cpu_s)")" \
        "goal < 0.5 s: $(verdict "$save" '<' 0.5) ($(stat -f -c %T "$work"))"
    row "printing $(field print_s 1 lines) lines to PDF" \
        "$(calc "%.2f s (CPU %.2f s)" "$(field print_s), $(field print_s 1 cpu_s)")" \
        "$(calc "%.1f MB of PDF" "$(field print_s 1 pdf_bytes) / 1e6")"
}


# The journal: what keeping every byte on the disk costs.
# fumo_with_journal on|off COMMAND...: runs COMMAND with fumo's journal folder writable or not.
fumo_with_journal() {
    local state="$work/state"
    if [ "$1" = off ]; then
        state="$work/no-state"
        touch "$state" # a file where the folder belongs: fumo cannot journal and says so in a tooltip
    fi
    shift
    XDG_STATE_HOME="$state" "$@"
}
# wakeups PID: voluntary context switches of all the process's threads, each one a wake-up.
wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }
# start_fumo_on_line [PREFIX...]: starts the real fumo (behind PREFIX, e.g. strace) and waits for the line.
start_fumo_on_line() {
    "$@" "$fumo" >/dev/null 2>"$work/fumo.err" &
    fumo_pid=$!
    local _ fd
    for _ in $(seq 100); do
        for fd in /proc/[0-9]*/fd/*; do
            [ "$(readlink "$fd" 2>/dev/null)" = "$simulator_line" ] || continue
            fumo_pid=$(echo "$fd" | cut -d/ -f3)
            [ "$(readlink "/proc/$fumo_pid/exe")" = "$(readlink -f "$fumo")" ] && return 0
        done
        sleep 0.1
    done
    die "fumo did not open $simulator_line: $(cat "$work/fumo.err")"
}
measure_journal() {
    [ "$journal_seconds" != 0 ] || return 0
    for round in 1 2; do
        for journal in on off; do
            fumo_with_journal "$journal" cpu_per_mb "full poll rate, journal $journal ($round)" "$full_rate_mb" 2400000
        done
    done
    for round in 1 2; do
        for journal in on off; do
            fumo_with_journal "$journal" cpu_per_mb "115200 baud pace, journal $journal ($round)" "$paced_mb" 115200
        done
    done

    echo "Syncs of the journal while data flows, ${journal_seconds} s ..."
    start_simulator --records 100000 --repeat 1 --baud 115200
    start_fumo_on_line strace -f -tt -e trace=fdatasync -o "$work/strace.txt"
    strace_pid=$!
    sleep "$journal_seconds"
    kill "$fumo_pid"
    wait "$strace_pid" 2>/dev/null || true
    fumo_pid=
    # The journal's syncs are those on the descriptor synced most. Those while data flowed leave out the
    # last, made as fumo ends; the shortest time between two of them shows the limit of one a second.
    read -r syncs span shortest < <(awk '/fdatasync\(/ && !/resumed/ {
            fd = $3; sub(/.*\(/, "", fd); sub(/\).*/, "", fd); split($2, t, ":")
            at[fd, count[fd]++] = t[1] * 3600 + t[2] * 60 + t[3] }
        END { for (fd in count) if (count[fd] > count[best] || best == "") best = fd
              n = count[best] - 1; min = 1e9
              for (i = 1; i < n; i++) if (at[best, i] - at[best, i - 1] < min) min = at[best, i] - at[best, i - 1]
              printf "%d %.3f %.3f\n", n, at[best, n - 1] - at[best, 0], min }' "$work/strace.txt")
    row "journal syncs while data flows at 115200 baud" \
        "$syncs in $span s: $(calc "%.2f" "($syncs - 1) / $span") per second after the first" \
        "shortest gap $shortest s; goal >= 1 s: $(verdict "$shortest" '>=' 0.999)"

    for journal in on off; do
        echo "Idle CPU and wake-ups, journal $journal, ${idle_seconds} s ..."
        start_simulator --records 1 --repeat 86400 --baud 0
        fumo_with_journal "$journal" start_fumo_on_line
        sleep 2
        ticks_before=$(cpu_ticks "$fumo_pid")
        wakes_before=$(wakeups "$fumo_pid")
        time_before=$EPOCHREALTIME
        sleep "$idle_seconds"
        ticks_after=$(cpu_ticks "$fumo_pid")
        wakes_after=$(wakeups "$fumo_pid")
        time_after=$EPOCHREALTIME
        stop "$fumo_pid"
        fumo_pid=
        seconds=$(calc "%.3f" "$time_after - $time_before")
        row "idle with the port open, journal $journal"             "$(calc "%.3f %% of one core" "($ticks_after - $ticks_before) / $(getconf CLK_TCK) / $seconds * 100")"             "$(calc "%.1f wake-ups per second" "($wakes_after - $wakes_before) / $seconds")"
    done
    stop "$simulator_pid"
    simulator_pid=
}

# The latency section: the same stream into fumo and into picocom in an xterm.
# probe_into PROGRAM MODE BAUD PROBE_OPTIONS...: runs bench_latency_probe against PROGRAM (fumo or picocom)
# on the X server and sets probe_result to its result line.
probe_into() {
    local program=$1 mode=$2 baud=$3 title line receiver probe
    shift 3
    if [ "$program" = fumo ]; then title="Fumolex Transfer Program"; else title=picocom; fi
    : >"$work/probe.out"
    DISPLAY=":$display" "$build/bench/bench_latency_probe" --window "$title" --mode "$mode" --baud "$baud" \
        --x-server-pid "$xvfb_pid" "$@" >"$work/probe.out" 2>>"$work/probe.err" &
    probe=$!
    line=$(first_line "$probe" "$work/probe.out")
    [ -n "$line" ] || die "bench_latency_probe did not start: $(cat "$work/probe.err")"
    if [ "$program" = fumo ]; then
        fumo_on "$line"
        # A journal of its own each time: one left by the last run would be offered back in a box.
        XDG_STATE_HOME=$(mktemp -d "$work/state.XXXXXX") QT_QPA_PLATFORM=xcb DISPLAY=":$display" \
            "${latency_fumo:-$fumo}" >/dev/null 2>>"$work/fumo.err" &
    else
        DISPLAY=":$display" xterm -title picocom -geometry 80x24 \
            -e picocom --quiet --nolock --noreset -b "$baud" "$line" 2>>"$work/xterm.err" &
    fi
    receiver=$!
    wait "$probe" || die "bench_latency_probe --mode $mode against $program failed: $(tail -3 "$work/probe.err")"
    stop "$receiver"
    probe_result=$(tail -n 1 "$work/probe.out")
}
# probe_field KEY: the value after KEY in probe_result.
probe_field() { awk -v key="$1" '{ for (i = 1; i < NF; i++) if ($i == key) print $(i + 1) }' <<<"$probe_result"; }
measure_latency() {
    [ -x "$build/bench/bench_latency_probe" ] || die "bench_latency_probe was not built: $(grep -h 'bench_latency_probe' "$FUMO_ROOT/build/bench-build.log" | tail -1)"
    x_display
    local program lone steady rate goal column values ratios program_cost x_cost rates=(9600 115200)
    declare -A cost
    for program in fumo picocom; do
        echo "Latency of $program on Xvfb: $latency_records lone records, then streams of $latency_seconds s ..."
        probe_into "$program" lone 9600 --count "$latency_records"
        lone=("$(probe_field median_ms)" "$(probe_field p95_ms)" "$(probe_field max_ms)" "$(probe_field unconfirmed)")
        goal=
        [ "$program" != fumo ] || goal="goal median <= 2, p95 <= 17: $(verdict "${lone[0]} <= 2 && ${lone[1]}" '<=' 17)"
        [ "${lone[3]}" = 0 ] || goal+=" (${lone[3]} records not confirmed by a grab)"
        row "latency of $program, lone record at 9600 bit/s" "$(calc "%.2f / %.2f / %.2f ms median / p95 / max" "${lone[0]}, ${lone[1]}, ${lone[2]}")" "$goal"
        for rate in "${rates[@]}"; do
            probe_into "$program" stream "$rate" --seconds "$latency_seconds"
            steady=("$(probe_field p95_ms)" "$(probe_field max_ms)" "$(probe_field frames_per_s)" "$(probe_field settled_on_last)")
            goal=
            [ "$program" != fumo ] || goal="goal p95 <= 17, max <= 34: $(verdict "${steady[0]} <= 17 && ${steady[1]}" '<=' 34)"
            [ "${steady[3]}" = 1 ] || goal+=" (the last change was not the picture settled on)"
            row "latency of $program, steady $rate bit/s" "$(calc "%.2f / %.2f ms p95 / max, %.0f frames/s" "${steady[0]}, ${steady[1]}, ${steady[2]}")" "$goal"
        done
    done
    # Interleaved rounds: whatever slows the machine for a while weighs on both programs alike.
    for _ in $(seq "$latency_rounds"); do
        for program in fumo picocom; do
            for rate in "${rates[@]}"; do
                probe_into "$program" cost "$rate" --seconds "$((rate == 9600 ? latency_seconds * 2 : latency_seconds))"
                program_cost=$(probe_field program_s_per_mb)
                x_cost=$(probe_field x_server_s_per_mb)
                [ -n "$program_cost" ] && [ -n "$x_cost" ] || die "bench_latency_probe gave no cost: $probe_result"
                cost[$program, $rate]+="$program_cost $x_cost"$'\n'
            done
        done
    done
    for rate in "${rates[@]}"; do
        # A line a round: fumo, the X server for fumo, the terminal, the X server for the terminal, fumo's
        # sum over the terminal's, and the two sums.
        paste -d' ' <(printf '%s' "${cost[fumo, $rate]}") <(printf '%s' "${cost[picocom, $rate]}") |
            awk '{ printf "%s %s %s %s %.4f %.4f %.4f\n", $1, $2, $3, $4, ($1 + $2) / ($3 + $4), $1 + $2, $3 + $4 }' \
                >"$work/cost-$rate"
        values=()
        for column in 1 2 3 4 5 6 7; do
            # shellcheck disable=SC2046 # one word a round
            values+=("$(median $(cut -d' ' -f"$column" "$work/cost-$rate"))")
        done
        ratios=$(cut -d' ' -f5 "$work/cost-$rate" | awk '{ printf "%s%.2f", (NR > 1 ? " " : ""), $1 }')
        row "CPU per MB of fumo, $rate bit/s, unwatched" \
            "$(calc "%.3f + %.3f, %.3f s/MB, program + X server" "${values[0]}, ${values[1]}, ${values[5]}")" \
            "goal <= picocom in xterm's $(calc "%.2f" "${values[6]}"): $(verdict "${values[5]}" '<=' "${values[6]}")"
        row "CPU per MB of picocom, $rate bit/s, unwatched" \
            "$(calc "%.3f + %.3f, %.3f s/MB, program + X server" "${values[2]}, ${values[3]}, ${values[6]}")"
        row "fumo over picocom, $rate bit/s, round by round" "$ratios" "median $(calc "%.2f" "${values[4]}") of $latency_rounds rounds"
    done
    end_x_display
}

IFS=, read -ra wanted <<<"$sections"
for section in "${wanted[@]}"; do
    case $section in
    idle | startup | receive | versus-cat | memory | journal | latency) "measure_${section//-/_}" ;;
    *) die "--sections: unknown section $section" ;;
    esac
done

{
    echo "fumo, release build, measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) x $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)${cpus:+ (CPUs $pinned of $(nproc --all))}"
    echo "QT_QPA_PLATFORM=offscreen; instrument simulator on a pseudo-terminal; MB = 10^6 bytes"
    echo
    printf '%s\n' "${rows[@]}"
} | tee "$build/report.txt"
echo
echo "Written to $build/report.txt"
