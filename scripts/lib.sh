# Shared by the scripts in scripts/, .ci/run and bench/measure-program.sh: what fumo needs on a Debian
# machine, and the build.
# shellcheck shell=bash
# The lists and settings here are read by the scripts that source this file.
# shellcheck disable=SC2034

FUMO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The Debian release the packages are for: this machine's, unless the caller names another.
FUMO_RELEASE=${FUMO_RELEASE:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
# How many jobs the scripts build and test with: one a core, unless FUMO_JOBS says otherwise.
FUMO_JOBS=${FUMO_JOBS:-$(nproc)}

# Names that differ between releases. Qt's SVG plugins (the icon engine draws fumo's icon) have a package
# of their own from Debian 13 on; Debian 12 ships them in libqt6svg6. CUPS's library took the name
# libcups2t64 in Debian 13 (64-bit time), which dpkg-query must be asked for by that name.
if [ "$FUMO_RELEASE" = bookworm ]; then
    FUMO_SVG_PLUGINS=libqt6svg6
    FUMO_CUPS_LIBRARY=libcups2
else
    FUMO_SVG_PLUGINS=qt6-svg-plugins
    FUMO_CUPS_LIBRARY=libcups2t64
fi

# Building and running the program.
FUMO_BUILD_PACKAGES=(
    cmake ninja-build g++ pkgconf
    ccache # builds again in a new build folder or clone at the cost of a copy
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-svg-dev "$FUMO_SVG_PLUGINS" qt6-qpa-plugins libgl-dev
    fonts-dejavu-core
    fonts-liberation2 # Liberation Sans keeps the metrics of the windows' classic sans-serif face
    fonts-freefont-ttf # the control pictures the transcript view shows for control bytes
    libcups2-dev
)

# Testing: the offscreen/X11 platforms, a private CUPS with a PDF queue, PDF tools, fuzzing, packaging checks.
FUMO_TEST_PACKAGES=(
    xvfb xauth imagemagick
    # GTK's dialogs and theme as a GNOME desktop has them: the save dialog, typed into on a desktop of its
    # own, and the view's legibility in the GTK theme
    qt6-gtk-platformtheme openbox xdotool x11-utils
    cups cups-client cups-bsd cups-filters printer-driver-cups-pdf poppler-utils
    clang libbenchmark-dev
    libclang-rt-dev # libFuzzer and the sanitizer runtimes for clang (scripts/fuzz); only recommended by clang
    desktop-file-utils appstream lintian dpkg-dev fakeroot file
    clang-format shellcheck # the tree's form
)

# The bench (bench/measure-program.sh): Google Benchmark, which every build of bench/ needs (the long run
# has it from the test packages), the X server, the terminal fumo is set beside (picocom in xterm) and the
# X libraries of bench_latency_probe.
FUMO_BENCH_PACKAGES=(libbenchmark-dev xvfb picocom xterm libxcb-damage0-dev libxcb-shm0-dev)

# The Windows check (scripts/windows, in the Debian 13 root, whose Qt tools are of the Qt for Windows's
# version): the MinGW-w64 cross compiler, Wine to run the results, the icon's renditions (rsvg-convert,
# icotool), the installer (wixl), the end-to-end run (openbox, xdotool) and zip.
FUMO_WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 msitools wixl
    librsvg2-bin icoutils openbox xdotool zip python3 xvfb xauth
    fonts-wine # the faces Windows programs look for under Wine: MS Sans Serif, Tahoma
    "$FUMO_CUPS_LIBRARY" # Wine's printers come from CUPS through this library, which it loads when it starts
)

# The Debian 13 root file system (scripts/test-debian13, and scripts/windows and scripts/windows-qt on
# another release): made by debootstrap and compressed into the cache.
FUMO_DEBIAN13_PACKAGES=(debootstrap zstd)

# The cache folder: what the scripts make once and keep for later runs, and clones, of this user.
FUMO_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/fumo

# The ready Qt for Windows (built from Debian 13's qt6-base by scripts/windows-qt) lives in the cache
# folder. Its host tools (moc, uic, rcc) must be of the same version: Debian 13's.
FUMO_WINDOWS_QT_VERSION=6.8.2
FUMO_WINDOWS_QT_NAME=qt$FUMO_WINDOWS_QT_VERSION-mingw-w64-x86_64
FUMO_WINDOWS_QT_ARCHIVE=${FUMO_WINDOWS_QT_ARCHIVE:-$FUMO_ROOT/../shared/toolchains/$FUMO_WINDOWS_QT_NAME.tar.xz}
FUMO_WINDOWS_QT=${FUMO_WINDOWS_QT:-$FUMO_CACHE/$FUMO_WINDOWS_QT_NAME}
# Its CMake toolchain file, which is there once the Qt for Windows is.
FUMO_WINDOWS_QT_TOOLCHAIN=$FUMO_WINDOWS_QT/lib/cmake/Qt6/qt.toolchain.cmake

# Why the Windows check cannot run here; nothing when it can.
fumo_windows_skip_reason() {
    [ -f "$FUMO_WINDOWS_QT_TOOLCHAIN" ] || [ -f "$FUMO_WINDOWS_QT_ARCHIVE" ] ||
        echo "no Qt for Windows in $FUMO_WINDOWS_QT nor $FUMO_WINDOWS_QT_ARCHIVE (scripts/windows-qt builds it)"
}

# fumo_cache_put PATH MAKE [arguments...]: makes PATH (a file or folder in the cache) unless it is there:
# `MAKE arguments... TARGET` makes it as TARGET, a new name beside PATH, which then becomes PATH in one
# rename. Under a lock on PATH.lock, so that runs from two clones at once make it once; a run that is
# interrupted leaves no PATH behind that a later run could take for a whole one. False when MAKE fails.
fumo_cache_put() {
    local cached=$1
    shift
    [ -e "$cached" ] && return 0
    mkdir -p "$(dirname "$cached")"
    (
        flock 9
        [ -e "$cached" ] && exit 0
        # What a run killed half-way left; no one else makes anything here while the lock is held.
        rm -rf --one-file-system "$cached".partial.*
        work=$(mktemp -d "$cached.partial.XXXXXX")
        trap 'rm -rf --one-file-system "$work"' EXIT
        trap 'exit 130' INT
        trap 'exit 143' TERM
        "$@" "$work/made" || exit 1
        mv -T "$work/made" "$cached"
    ) 9>"$cached.lock"
}

# fumo_apt_archives: the package archives this machine's apt takes Debian from, one address a line, the
# main archive's first and the security archive's (its address ends in -security) after it. Both forms
# of apt's sources are read: deb822 stanzas in sources.list.d/*.sources ("URIs: …") and one-line entries
# in sources.list and sources.list.d/*.list ("deb [options] URI suite …"). Source-only entries count too:
# they name the same archive. FUMO_APT_SOURCES names another folder than /etc/apt to read, to try a
# sources file.
fumo_apt_archives() {
    local dir=${FUMO_APT_SOURCES:-/etc/apt}
    {
        awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }' "$dir"/sources.list.d/*.sources 2>/dev/null
        awk '$1 == "deb" || $1 == "deb-src" {
                 for (i = 2; i <= NF; i++) if ($i ~ /^[a-z0-9+]+:\/\//) { print $i; break }
             }' "$dir"/sources.list "$dir"/sources.list.d/*.list 2>/dev/null
    } | sed 's|/*$||' | awk '!seen[$0]++' | awk '/-security$/ { security[++n] = $0; next } { print }
                                              END { for (i = 1; i <= n; i++) print security[i] }'
}

# fumo_need_host_qt_tools: prints the version of the host's Qt tools (qt6-base-dev-tools); fails, saying
# so, when it is not the Qt for Windows's, with which the tools build.
fumo_need_host_qt_tools() {
    local version
    version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools) || return 1
    case "$version" in
    "$FUMO_WINDOWS_QT_VERSION"+*) echo "$version" ;;
    *)
        echo "The host's Qt tools are $version; the Qt for Windows needs the same version, $FUMO_WINDOWS_QT_VERSION." >&2
        return 1
        ;;
    esac
}

# fumo_need_root WHY: fails, saying that the script needs root and WHY, unless it runs as root.
fumo_need_root() {
    [ "$(id -u)" -eq 0 ] && return 0
    echo "$(basename "$0") needs root: $1." >&2
    return 1
}

# fumo_enter_debian13: for the scripts that build with the Qt for Windows, which run on Debian 13 only.
# False on Debian 13; elsewhere the script must be root (it exits when not), as it runs itself in a chroot
# of the Debian 13 root file system: this loads scripts/debian13.sh for that (fumo_debian13_run) and is
# true.
fumo_enter_debian13() {
    [ "$FUMO_RELEASE" = trixie ] && return 1
    local why="on $FUMO_RELEASE it builds in a chroot of Debian 13, whose Qt tools are $FUMO_WINDOWS_QT_VERSION"
    fumo_need_root "$why" || exit 1
    source "$FUMO_ROOT/scripts/debian13.sh"
}

# Unpacks the ready Qt for Windows into the cache when it is not there yet; false when there is none.
fumo_windows_qt() {
    [ -f "$FUMO_WINDOWS_QT_TOOLCHAIN" ] && return 0
    [ -f "$FUMO_WINDOWS_QT_ARCHIVE" ] || return 1
    fumo_cache_put "$FUMO_WINDOWS_QT" fumo_unpack_windows_qt
}

fumo_unpack_windows_qt() {
    local target=$1
    mkdir "$target"
    tar -xJf "$FUMO_WINDOWS_QT_ARCHIVE" -C "$target" --strip-components=1 || return 1
    [ -f "$target/lib/cmake/Qt6/qt.toolchain.cmake" ] || {
        echo "$FUMO_WINDOWS_QT_ARCHIVE holds no Qt for Windows" >&2
        return 1
    }
}

# Installs the named packages that are not installed yet; nothing when all are there. A user who cannot
# install them (no sudo, or a sudo that wants a password where there is no terminal to ask on) is told
# which are missing and how to install them, and the function fails.
fumo_install() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        # sudo asks for a password on the controlling terminal; without one, only a sudo that asks
        # nothing can go on.
        if ! command -v sudo >/dev/null || { ! sudo -n true 2>/dev/null && ! { : </dev/tty; } 2>/dev/null; }; then
            {
                echo "scripts/$(basename "$0") needs packages that are not installed: ${missing[*]}"
                echo "Install them as an administrator with:"
                echo "    sudo apt-get install --no-install-recommends ${missing[*]}"
            } >&2
            return 1
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    # On a machine that has just started, unattended upgrades may hold apt's locks for a while: wait up
    # to 15 minutes. apt waits for dpkg's lock by itself; for the package lists' lock, which apt-get
    # update takes and has no waiting option for, it is tried again.
    local wait=(-o DPkg::Lock::Timeout=900) errors tries
    errors=$(mktemp)
    for ((tries = 1; ; tries++)); do
        if "${sudo[@]}" apt-get "${wait[@]}" update -q 2>"$errors"; then
            cat "$errors" >&2
            break
        fi
        cat "$errors" >&2
        if ! grep -q 'Could not get lock' "$errors" || [ "$tries" -ge 90 ]; then
            rm -f "$errors"
            return 1
        fi
        echo "Another program is using apt; trying again in 10 s."
        sleep 10
    done
    rm -f "$errors"
    # sudo drops the caller's environment; env hands the setting to apt-get through sudo's command line.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get "${wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
}

# Where the host's CMake packages lie (Qt's among them), which a cross build takes its Qt tools from:
# /usr/lib/<multiarch triplet>/cmake, with the triplet of the host's compiler.
fumo_host_cmake_dir() {
    echo "/usr/lib/$(gcc -print-multiarch)/cmake"
}

# fumo_configure DIR BUILD_TYPE [cmake options...]: configures DIR (again, when it exists).
fumo_configure() {
    local dir=$1 type=$2
    shift 2
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # ccache shares its results between clones and build folders: paths are taken relative to them.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$FUMO_ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
    cmake -S "$FUMO_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" "$@"
}

# fumo_build DIR BUILD_TYPE [cmake options...]: configures DIR and builds everything in it.
fumo_build() {
    fumo_configure "$@"
    cmake --build "$1" --parallel "$FUMO_JOBS"
}

# fumo_ctest BUILD [ctest options...]: runs BUILD's tests with a JUnit report; CTest's output goes to
# standard error, and standard output gets one line, "PASSED FAILED": the number of tests that passed and
# of those that did not (failed, not run or disabled). False when ctest left no report. For example:
#   counts=$(fumo_ctest build/test) && read -r passed failed <<<"$counts"
fumo_ctest() {
    local build=$1 results=$1/results.xml passed failed
    shift
    rm -f "$results"
    ctest --test-dir "$build" --output-junit "$results" "$@" >&2 || true
    if [ ! -s "$results" ]; then
        echo "ctest left no results in $results" >&2
        return 1
    fi
    # CTest's JUnit report holds one <testcase> per test, with status "run", "fail", "notrun" or "disabled".
    passed=$(grep -c '<testcase .*status="run"' "$results" || true)
    failed=$(grep -c '<testcase .*status="\(fail\|notrun\|disabled\)"' "$results" || true)
    echo "$passed $failed"
}

# fumo_check COMMAND...: runs COMMAND as one more check of the calling script, counted in its variables
# passed and failed; a failure is named in the output.
fumo_check() {
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $*"
    fi
}

# fumo_wine_display LOGDIR: a display of its own for Wine, which needs one even for Qt's offscreen
# platform. Xvfb picks a free number and names it once it accepts clients; the display and the Wine
# prefix's server ($WINEPREFIX) end when the calling script exits. Their logs go to LOGDIR.
fumo_wine_display() {
    FUMO_WINE_LOGS=$1
    local number="" tries
    # Made empty here: the background job's own redirection may come after the first look below.
    : >"$FUMO_WINE_LOGS/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$FUMO_WINE_LOGS/display" \
        >"$FUMO_WINE_LOGS/xvfb.log" 2>&1 &
    FUMO_XVFB=$!
    trap fumo_end_wine_display EXIT
    for ((tries = 0; tries < 100; tries++)); do
        number=$(<"$FUMO_WINE_LOGS/display")
        [ -z "$number" ] || break
        sleep 0.1
    done
    if [ -z "$number" ]; then
        echo "Xvfb did not start; see $FUMO_WINE_LOGS/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=:$number
}

fumo_end_wine_display() {
    wineserver -k >"$FUMO_WINE_LOGS/wineserver.log" 2>&1 || true
    kill "$FUMO_XVFB" 2>/dev/null || true
}
