#!/usr/bin/env bash
# Makes the arm64 sysroot that the cross build links against and the emulated
# tests load their libraries from: the arm64 Debian packages below with all
# their dependencies, unpacked into a folder. A private apt state resolves and
# downloads them, so the host's package database and architectures stay as
# they are and nothing clashes with the host's own packages.
#
#   VL_ARM64_ROOT   where it all goes (default /opt/vorlune/arm64):
#                   apt/ holds the private apt state and download cache,
#                   sysroot/ the unpacked packages.
#
# Safe to run again: a sysroot made from the same package list is kept.
# Several runs at once wait for each other.
set -euo pipefail

root=${VL_ARM64_ROOT:-/opt/vorlune/arm64}
# The libraries the library, its tests and its fuzz replays link, and their
# headers. libopencv-dev brings every module (contrib and dnn included): its
# CMake package description refers to each module's library file.
pkgs=(
  libopencv-dev
  libeigen3-dev
  libsimde-dev
  libgtest-dev libgmock-dev
  libboost-graph-dev
  ocl-icd-opencl-dev opencl-headers
  libgomp1 libstdc++6
)
# Bump when the way the sysroot is made changes.
recipe=2
stamp_text="recipe=$recipe packages=${pkgs[*]}"
sysroot=$root/sysroot

current() { [ -f "$sysroot/.vorlune-sysroot" ] && [ "$(cat "$sysroot/.vorlune-sysroot")" = "$stamp_text" ]; }
current && exit 0

mkdir -p "$root"
exec 9>"$root/.lock"
flock 9
current && exit 0

echo "== arm64 sysroot in $sysroot"
state=$root/apt/state
cache=$root/apt/cache
mkdir -p "$state/lists/partial" "$cache/archives/partial"
# An empty package database: apt resolves the whole dependency closure.
: > "$state/status"
apt_opts=(
  -o "Dir::State=$state" -o "Dir::State::status=$state/status" -o "Dir::Cache=$cache"
  -o "APT::Architecture=arm64" -o "APT::Architectures::=arm64"
  -o "APT::Install-Recommends=false" -o "APT::Install-Suggests=false"
)
export DEBIAN_FRONTEND=noninteractive
apt-get "${apt_opts[@]}" update -qq
apt-get "${apt_opts[@]}" clean
apt-get "${apt_opts[@]}" install -y -qq --download-only "${pkgs[@]}" >/dev/null

new=$root/sysroot.new
rm -rf "$new"
mkdir -p "$new"
for deb in "$cache"/archives/*.deb; do
  dpkg-deb -x "$deb" "$new"
done

# Links the packages' set-up scripts would make through update-alternatives
# (the BLAS and LAPACK libraries OpenCV loads are reached only that way):
# "update-alternatives --install LINK NAME PATH PRIORITY" with literal paths.
for deb in "$cache"/archives/*.deb; do
  { dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst 2>/dev/null || true; } \
    | sed -e ':a' -e '/\\$/N; s/\\\n//; ta' \
    | awk '$1 == "update-alternatives" && $2 == "--install" && $3 ~ /^\// && $5 ~ /^\// { print $3, $5 }' \
    | while read -r link target; do
        if [ ! -e "$new$link" ] && [ ! -L "$new$link" ] && [ -e "$new$target" ]; then
          mkdir -p "$(dirname "$new$link")"
          ln -s "$(realpath -ms --relative-to="$(dirname "$link")" "$target")" "$new$link"
        fi
      done
done

# Absolute links point into the host: make them relative inside the sysroot.
find "$new" -type l -lname '/*' -print0 | while IFS= read -r -d '' l; do
  t=$(readlink "$l")
  rel=${l#"$new"}
  ln -sfn "$(realpath -ms --relative-to="$(dirname "$rel")" "$t")" "$l"
done

# The emulated tests find no OpenCL driver here rather than the host's (an
# x86 one, which an arm64 process cannot load).
mkdir -p "$new/etc/OpenCL/vendors"

# Documentation is not needed to build or run.
rm -rf "$new/usr/share/doc" "$new/usr/share/man" "$new/usr/share/info" "$new/usr/share/locale"

echo "$stamp_text" > "$new/.vorlune-sysroot"
rm -rf "$sysroot"
mv "$new" "$sysroot"
apt-get "${apt_opts[@]}" clean
echo "== arm64 sysroot ready ($(du -sh "$sysroot" | cut -f1))"
