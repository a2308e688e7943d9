#!/usr/bin/env bash
# Runs a command in a fresh minimal Debian 12, the way a newcomer's machine starts: a new
# system made by `debootstrap --variant=minbase bookworm` in a folder of its own, this
# checkout's committed HEAD cloned into /src there, and the command run as root from /src
# (by default the README's test command). A used machine hides missing install steps; this
# one has nothing but what the project's own scripts install.
#
#   tools/fresh_debian/fresh_debian.sh [--keep] [--ccache DIR] [--log FILE] [-- COMMAND...]
#
#   --keep        leave the system's folder in place at the end (its path is printed)
#   --ccache DIR  share a compiler cache folder of this machine (a warm run: for checking
#                 install steps quickly; leave it out to time a cold run)
#   --log FILE    also write everything the command prints to FILE
#
# The archive is the one this machine's apt sources name, so the fresh system sees the same
# packages. Needs root (debootstrap, chroot and mounts); installs debootstrap when missing.
# Exits with the command's status.
set -euo pipefail

keep=0
ccache_dir=""
log=""
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1; shift ;;
    --ccache) ccache_dir=$(realpath "$2"); shift 2 ;;
    --log) log=$(realpath -m "$2"); shift 2 ;;
    --) shift; break ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || set -- bash scripts/test.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh_debian: needs root (debootstrap, chroot and mounts)" >&2
  exit 2
fi
repo=$(git -C "$(dirname "${BASH_SOURCE[0]}")" rev-parse --show-toplevel)

if ! command -v debootstrap >/dev/null 2>&1; then
  echo "fresh_debian: installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap; }
fi

# The first bookworm archive of this machine's sources (deb822 or one-line form).
mirror=$(
  {
    awk '/^URIs:/{u=$2} /^Suites:/{for(i=2;i<=NF;i++) if($i=="bookworm"){print u; exit}}' \
      /etc/apt/sources.list.d/*.sources 2>/dev/null || true
    awk '$1=="deb" && $3=="bookworm"{print $2; exit}' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
      2>/dev/null || true
  } | head -n 1
)
if [ -z "$mirror" ]; then
  echo "fresh_debian: no bookworm archive in this machine's apt sources" >&2
  exit 2
fi

root=$(mktemp -d /var/tmp/vorlan-fresh-debian-XXXXXX)
# A new system's root is world-readable, as on any installed machine: programs the tests
# start as another user (nobody) must be able to reach their files.
chmod 0755 "$root"
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  if [ "$keep" -eq 1 ]; then
    echo "fresh_debian: the system is kept in $root"
  elif grep -q " $root/" /proc/self/mountinfo; then
    # A bind mount of this machine's folder left behind would be emptied with the rest.
    echo "fresh_debian: $root still has mounts; left in place" >&2
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT

echo "fresh_debian: making a minimal Debian 12 in $root from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { tail -n 20 "$root.debootstrap.log"; echo "fresh_debian: debootstrap failed" >&2; exit 2; }
rm -f "$root.debootstrap.log"

# The same archive state as this machine: its sources and its acquire settings (an archive
# snapshot may be older than its Valid-Until), nothing else of its configuration.
rm -f "$root/etc/apt/sources.list"
cp -a /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null || true
[ -f /etc/apt/sources.list ] && cp -a /etc/apt/sources.list "$root/etc/apt/"
for f in /etc/apt/apt.conf.d/*; do
  grep -q 'Acquire::' "$f" 2>/dev/null && cp -a "$f" "$root/etc/apt/apt.conf.d/"
done
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

bind() {  # bind SOURCE TARGET [mount options...]
  local source=$1 target=$2; shift 2
  mkdir -p "$target"
  mount "$@" "$source" "$target"
  mounted+=("$target")
}
# The new root is a mount point of its own, as / is on any machine: a test that makes a
# mount namespace sets its root's propagation private, which a plain folder refuses.
bind "$root" "$root" --bind
bind proc "$root/proc" -t proc
bind sysfs "$root/sys" -t sysfs
bind /dev "$root/dev" --rbind
bind tmpfs "$root/run" -t tmpfs -o mode=0755
chmod 1777 "$root/tmp"
if [ -n "$ccache_dir" ]; then
  mkdir -p "$ccache_dir"
  bind "$ccache_dir" "$root/root/.cache/ccache" --bind
fi

echo "fresh_debian: cloning $(git -C "$repo" rev-parse --short HEAD) into /src"
git clone -q --no-hardlinks "$repo" "$root/src"

echo "fresh_debian: running in /src: $*"
run=(chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8
     PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
     /bin/bash -c 'cd /src && exec "$@"' fresh "$@")
status=0
if [ -n "$log" ]; then
  "${run[@]}" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
else
  "${run[@]}" || status=$?
fi
echo "fresh_debian: the command ended with status $status"
exit "$status"
