#!/bin/sh
# Fails when the shared library defines a dynamic symbol whose name does not
# start with QRX: only the C interface may leave the library.
lib="$1"
nm_tool="${NM:-nm}"
[ -f "$lib" ] || { echo "no such library: $lib"; exit 1; }
syms=$("$nm_tool" -D --defined-only "$lib" | awk 'NF >= 3 {print $3}')
[ -n "$syms" ] || { echo "no defined dynamic symbols in $lib"; exit 1; }
bad=$(printf '%s\n' "$syms" | grep -v '^QRX' || true)
if [ -n "$bad" ]; then
  echo "symbols exported without the QRX prefix:"
  printf '%s\n' "$bad"
  exit 1
fi
printf '%s\n' "$syms" | grep -q '^QRXversion$' || { echo "QRXversion is not exported"; exit 1; }
echo "$(printf '%s\n' "$syms" | wc -l) symbols, all QRX"
