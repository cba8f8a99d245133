#!/usr/bin/env bash
# Proves the driver object is freestanding: its undefined symbols may only be platform functions
# (nQXKAL*, nBDS_*, qxstreamk*, rfCompositeIdleTracker_*), the LZ4 block decoder and mem* routines.
# Usage: check_freestanding.sh qx9713k.o [member objects...]
set -u
object=$1
shift
if [ ! -f "$object" ]; then
  echo "check_freestanding: no object $object" >&2
  exit 1
fi
allowed='^(nQXKAL[0-9]*_.*|nBDS_.*|qxstreamk.*|rfCompositeIdleTracker_.*|LZ4_decompress_safe.*|memcpy|memset|memmove|memcmp)$'
bad=$(nm -u "$object" | awk '{print $NF}' | grep -Ev "$allowed" || true)
if [ -z "$bad" ]; then
  echo "freestanding: $(nm -u "$object" | wc -l) undefined symbols, all platform, LZ4 or mem*"
  exit 0
fi
echo "The driver object needs symbols a kernel module cannot have:" >&2
for symbol in $bad; do
  users=""
  for member in "$@"; do
    if nm -u "$member" 2>/dev/null | awk '{print $NF}' | grep -qx -- "$symbol"; then
      users="$users ${member##*/}"
    fi
  done
  echo "  $symbol ($(echo "$symbol" | c++filt)) needed by:${users:- (unknown member)}" >&2
done
exit 1
