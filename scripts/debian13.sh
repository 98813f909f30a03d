# The Debian 13 ("trixie") root file system, shared by scripts/test-debian13 (the Linux suite on Qt 6.8),
# scripts/windows (the cross build, whose host tools must be of the Qt for Windows's version) and
# scripts/windows-qt (which builds that Qt from Debian 13's source package).
# shellcheck shell=bash
#
# The root is made once with debootstrap from the package archive this machine's apt uses, with every
# package they need, and kept as a compressed tarball in the cache folder (FUMO_CACHE in lib.sh);
# it is made again only when it is missing or the package lists change. Each run unpacks it afresh and
# copies this tree into it at /fumo, so the host's build folders are never touched unless a run binds one
# in. The host's /proc, /sys, /dev and /dev/pts are bound into the chroot and unmounted again however the
# run ends. Needs root.

# The packages, by the names Debian 13 gives them; the tarball is named after them.
FUMO_DEBIAN13_ROOT_PACKAGES=$(
    export FUMO_RELEASE=trixie
    source "$FUMO_ROOT/scripts/lib.sh"
    echo "${FUMO_BUILD_PACKAGES[*]} ${FUMO_TEST_PACKAGES[*]} ${FUMO_WINDOWS_PACKAGES[*]}"
)
FUMO_DEBIAN13_TARBALL=$FUMO_CACHE/debian13-$(sha256sum <<<"$FUMO_DEBIAN13_ROOT_PACKAGES" | cut -c1-12).tar.zst

# fumo_in_chroot ROOT [SOURCE:TARGET...] -- [VARIABLE=VALUE...] COMMAND...: runs COMMAND in a chroot of
# ROOT with the host's /proc, /sys, /dev and /dev/pts bound in, and each SOURCE (made when missing) at
# TARGET, in a clean environment but for Debian's PATH and the variables given. Everything is unmounted
# again, and any process the command left running in the chroot is ended, however the command ends.
fumo_in_chroot() (
    root=$(realpath "$1")
    shift
    binds=(/proc:/proc /sys:/sys /dev:/dev /dev/pts:/dev/pts)
    while [ "$1" != -- ]; do
        binds+=("$1")
        shift
    done
    shift
    mounted=()
    leave() {
        local pid i
        for pid in /proc/[0-9]*; do
            [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && kill -KILL "${pid#/proc/}" 2>/dev/null
        done
        for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
            umount "${mounted[i]}" 2>/dev/null || umount --lazy "${mounted[i]}"
        done
    }
    trap leave EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    for bind in "${binds[@]}"; do
        mkdir -p "${bind%%:*}" "$root${bind#*:}"
        mount --bind "${bind%%:*}" "$root${bind#*:}"
        mounted+=("$root${bind#*:}")
    done
    chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
)

# Removes a folder that held a chroot, never crossing into a file system still mounted below it.
fumo_remove_root() {
    if grep -qF " $1/" /proc/self/mountinfo; then
        echo "$1 still has file systems mounted in it; left as it is." >&2
        return 1
    fi
    rm -rf --one-file-system "$1"
}

# fumo_make_debian13_root TARBALL: debootstrap's minimal Debian 13 with the packages, as a zstd tarball,
# from the archives of this machine's apt sources. Each step is checked by itself: the caller may run this
# where a failure would not stop the script.
fumo_make_debian13_root() {
    local root archives mirror security keyring
    root=$(dirname "$1")/root
    archives=$(fumo_apt_archives)
    mirror=$(grep -v -- '-security$' <<<"$archives" | head -n 1)
    security=$(grep -- '-security$' <<<"$archives" | head -n 1)
    if [ -z "$mirror" ]; then
        echo "No package archive in this machine's apt sources (/etc/apt/sources.list, sources.list.d)." >&2
        return 1
    fi
    echo "Making the Debian 13 root file system from $mirror (once; it is kept as $FUMO_DEBIAN13_TARBALL)."
    debootstrap --variant=minbase trixie "$root" "$mirror" || return 1
    keyring=$(ls "$root"/usr/share/keyrings/debian-archive-keyring.{pgp,gpg} 2>/dev/null | head -n 1)
    rm -f "$root/etc/apt/sources.list"
    {
        printf 'Types: deb\nURIs: %s\nSuites: trixie trixie-updates\nComponents: main\nSigned-By: %s\n' \
            "$mirror" "${keyring#"$root"}"
        if [ -n "$security" ]; then
            printf '\nTypes: deb\nURIs: %s\nSuites: trixie-security\nComponents: main\nSigned-By: %s\n' \
                "$security" "${keyring#"$root"}"
        fi
    } >"$root/etc/apt/sources.list.d/debian.sources" || return 1
    # Installing a service never starts it in the chroot; the tests start their own.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" && chmod +x "$root/usr/sbin/policy-rc.d" || return 1
    cp /etc/resolv.conf "$root/etc/resolv.conf" || return 1
    fumo_in_chroot "$root" -- DEBIAN_FRONTEND=noninteractive sh -ec "
        apt-get update -q
        apt-get install -y -q --no-install-recommends $FUMO_DEBIAN13_ROOT_PACKAGES
        apt-get clean" || return 1
    tar -C "$root" --one-file-system -I 'zstd -T0' -cf "$1" . || return 1
    fumo_remove_root "$root"
}

# fumo_debian13_root: makes the tarball unless the cache has it, and says which, with the time it took.
fumo_debian13_root() {
    local start=$SECONDS origin="taken from the cache"
    fumo_install "${FUMO_DEBIAN13_PACKAGES[@]}" || return 1
    if [ ! -e "$FUMO_DEBIAN13_TARBALL" ]; then
        origin="made now"
        # Tarballs for other package lists are of no more use.
        rm -f "$FUMO_CACHE"/debian13-*.tar.zst
    fi
    fumo_cache_put "$FUMO_DEBIAN13_TARBALL" fumo_make_debian13_root || return 1
    echo "The Debian 13 root file system was $origin in $((SECONDS - start)) s."
}

# fumo_debian13_run [SOURCE:TARGET...] -- [VARIABLE=VALUE...] COMMAND...: runs COMMAND in a fresh chroot
# of the Debian 13 root, with this tree at /fumo (without its build folders and .git), a ccache kept in
# the cache folder, a clean environment but for the variables given, and each SOURCE bound at TARGET.
# The chroot is removed afterwards, however the command ends; its exit status is the command's.
fumo_debian13_run() (
    binds=()
    while [ "$1" != -- ]; do
        binds+=("$1")
        shift
    done
    shift
    fumo_debian13_root || exit 1
    run=$(mktemp -d "$FUMO_CACHE/debian13-run.XXXXXX")
    trap 'fumo_remove_root "$run"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    tar -C "$run" -I zstd -xf "$FUMO_DEBIAN13_TARBALL"
    cp /etc/resolv.conf "$run/etc/resolv.conf"
    mkdir "$run/fumo"
    tar -C "$FUMO_ROOT" --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . | tar -C "$run/fumo" -xf -
    fumo_in_chroot "$run" "$FUMO_CACHE/debian13-ccache:/var/cache/fumo-ccache" "${binds[@]}" -- \
        HOME=/root LANG=C.UTF-8 CCACHE_DIR=/var/cache/fumo-ccache FUMO_JOBS="$FUMO_JOBS" "$@"
)
