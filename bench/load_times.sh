#!/usr/bin/env bash
# Measures how long a game's tape takes to load at each speed, in emulated seconds from the
# tape's start after LOAD "" on the whole emulated 48K Spectrum: until the screen is whole, for
# the bundled example's screen alone; until the code starts, for a photograph's screen (Image-
# Magick's rose: picture) with 40,000 bytes of code at 25000, the OpenSE ROM's 16,384 bytes then
# 23,616 pseudo-random ones. Prints each tape's blocks and sizes too, and the packing's gain.
# Usage: bench/load_times.sh [build folder, default build-tests/gcc]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/emulated_loads.sh

convert rose: -resize '256x192!' "$work/photo.png"
cp "$rom" "$work/game.bin"
head -c 23616 <(/usr/bin/python3 -c '
import random, sys
random.seed(25000)
sys.stdout.buffer.write(bytes(random.getrandbits(8) for _ in range(23616)))') >> "$work/game.bin"
"$picture_program" examples/example.bmp "$work/example.scr" > /dev/null
"$picture_program" "$work/photo.png" "$work/photo.scr" > /dev/null

printf '%-34s %-6s %8s %10s\n' "tape" "speed" "seconds" "tape bytes"
for speed in rom safe fast; do
  "$picture_program" --speed=$speed --loader examples/example.bmp "$work/example-$speed.tzx" example > /dev/null
  seconds=$("$timer" "$rom" "$work/example-$speed.tzx" "$work/example.scr")
  printf '%-34s %-6s %8s %10s\n' "example screen alone" $speed "$seconds" \
    "$(stat -c %s "$work/example-$speed.tzx")"
  "$picture_program" --speed=$speed --code="$work/game.bin" --at=25000 "$work/photo.png" \
    "$work/game-$speed.tzx" game > /dev/null
  seconds=$("$timer" "$rom" "$work/game-$speed.tzx" "$work/photo.scr" 25000)
  printf '%-34s %-6s %8s %10s\n' "photograph and 40000 bytes of code" $speed "$seconds" \
    "$(stat -c %s "$work/game-$speed.tzx")"
done
echo
echo "The fast game tape's blocks:"
tzxlist "$work/game-fast.tzx" | grep -E 'Block type|Data length|Block length|Block duration'
