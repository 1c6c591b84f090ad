#!/usr/bin/env bash
# Measures how long a game's tape takes to load at each speed, in emulated seconds from the
# tape's start after LOAD "" on the whole emulated 48K Spectrum with Sinclair's ROM, as an Issue 3
# and an Issue 2, and in Fuse as both (where the code's start marks the end): until the screen is whole, for
# the bundled example's screen alone; until the code starts, for a photograph's screen (Image-
# Magick's rose: picture) with 40,000 bytes of code at 25000, the OpenSE ROM's 16,384 bytes then
# 23,616 pseudo-random ones; and for a game's own tape of some 35 KB, loaded by the ROM as it is
# and behind the photograph by tapemill's loader, or taken on tapemill's Spectrum (its BASIC
# not followed); and that game as a 48K snapshot. Prints each
# tape's blocks and sizes too, and the packing's gain.
# Usage: bench/load_times.sh [build folder, default build-tests/gcc]
set -euo pipefail
cd "$(dirname "$0")/.."
# Fuse opens a window: under an X server of the benchmark's own when there is none.
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 320x240x24 -noreset" "$0" "$@"
. bench/emulated_loads.sh

# The seconds of a load on each board, emulated and in Fuse: $1 the tape, $2 the screen, $3 the
# code's start, if any.
times() {
  local tape=$1 screen=$2 start=${3:-} fuse="-     -"
  if [ -n "$start" ]; then
    fuse=$(/usr/bin/python3 tests/fuse/fuse_load_test.py --time "$tape" --start "$start" \
      --fuse "$(command -v fuse-sdl)" --rom "$rom")
  fi
  printf '%8s %8s %8s %8s' "$("$timer" "$rom" 3 "$tape" "$screen" $start)" \
    "$("$timer" "$rom" 2 "$tape" "$screen" $start)" $fuse
}

convert rose: -resize '256x192!' "$work/photo.png"
cp /usr/share/spectrum-roms/opense.rom "$work/game.bin"
head -c 23616 <(/usr/bin/python3 -c '
import random, sys
random.seed(25000)
sys.stdout.buffer.write(bytes(random.getrandbits(8) for _ in range(23616)))') >> "$work/game.bin"
"$picture_program" examples/example.bmp "$work/example.scr" > /dev/null
"$picture_program" "$work/photo.png" "$work/photo.scr" > /dev/null

printf '%-34s %-6s %8s %8s %8s %8s %10s\n' "tape" "speed" "issue 3" "issue 2" "Fuse 3" \
  "Fuse 2" "tape bytes"
for speed in rom safe fast; do
  "$picture_program" --speed=$speed --loader examples/example.bmp "$work/example-$speed.tzx" example > /dev/null
  printf '%-34s %-6s %s %10s\n' "example screen alone" $speed \
    "$(times "$work/example-$speed.tzx" "$work/example.scr")" \
    "$(stat -c %s "$work/example-$speed.tzx")"
  "$picture_program" --speed=$speed --code="$work/game.bin" --at=25000 "$work/photo.png" \
    "$work/game-$speed.tzx" game > /dev/null
  printf '%-34s %-6s %s %10s\n' "photograph and 40000 bytes of code" $speed \
    "$(times "$work/game-$speed.tzx" "$work/photo.scr" 25000)" \
    "$(stat -c %s "$work/game-$speed.tzx")"
done

# A game's own tape of some 35 KB, as its maker saved it: a BASIC loader (BORDER 0: CLEAR
# VAL "24999": LOAD ""SCREEN$: LOAD ""CODE: RANDOMIZE USR 25000), the photograph's screen and
# 28,000 bytes of code (the ROM's 16,384, then pseudo-random ones); loaded by the ROM as it is,
# and behind the photograph by tapemill's loader. The same tape with PRINT "" first in its
# BASIC, which tapemill's loader does not follow, is taken on tapemill's Spectrum instead.
/usr/bin/python3 - "$work/photo.scr" /usr/share/spectrum-roms/opense.rom "$work/own.tap" \
  "$work/own.taken" <<'PYTHON'
import random, sys
sys.path.insert(0, "tests/fuse")
from fuse_load_test import block, header, number  # the Fuse test's makers of a game's own tape
screen, rom, out, taken = sys.argv[1:]
body = (bytes([0xE7]) + number(0) + b':' + bytes([0xFD, 0xB0]) + b'"24999":' +
        bytes([0xEF]) + b'""' + bytes([0xAA]) + b':' + bytes([0xEF]) + b'""' + bytes([0xAF]) +
        b':' + bytes([0xF9, 0xC0]) + number(25000))
random.seed(28000)
code = open(rom, "rb").read() + bytes(random.getrandbits(8) for _ in range(28000 - 16384))
for path, first in ((out, b''), (taken, bytes([0xF5]) + b'"":')):
    line = (10).to_bytes(2, "big") + (len(first + body) + 1).to_bytes(2, "little") + first + body + b"\r"
    open(path, "wb").write(
        header(0, "game", len(line), 10, len(line)) + block(0xFF, line) +
        header(3, "screen", 6912, 16384, 32768) + block(0xFF, open(screen, "rb").read()) +
        header(3, "code", len(code), 25000, 32768) + block(0xFF, code))
PYTHON
printf '%-34s %-6s %s %10s\n' "a game's own tape, by the ROM" rom \
  "$(times "$work/own.tap" "$work/photo.scr" 25000)" "$(stat -c %s "$work/own.tap")"

# The same game as a 48K snapshot of the machine its tape leaves: the photograph's screen, the
# code at 25000, the rest of RAM zeros, stopped at 25000 with its stack just below the code;
# tapemill's tape of it restores the machine behind the photograph.
/usr/bin/python3 - "$work/photo.scr" "$work/own.tap" "$work/own.sna" <<'PYTHON'
import sys
screen, tape, out = sys.argv[1:]
code = open(tape, "rb").read()[-28001:-1]
ram = bytearray(49152)
ram[0:6912] = open(screen, "rb").read()
ram[25000 - 16384:25000 - 16384 + len(code)] = code
stack = 24990 - 2  # PC on top of the stack, as a .sna keeps it
ram[stack - 16384:stack - 16384 + 2] = (25000).to_bytes(2, "little")
registers = bytes([0x3F]) + bytes(18) + bytes([4, 0]) + bytes(2) + stack.to_bytes(2, "little")
open(out, "wb").write(registers + bytes([1, 0]) + bytes(ram))
PYTHON
for game in tap taken sna; do
  what="that game behind the photograph"
  [ $game = taken ] && what="that game taken on the Spectrum"
  [ $game = sna ] && what="that game as a 48K snapshot"
  for speed in rom fast; do
    "$picture_program" --speed=$speed --game="$work/own.$game" "$work/photo.png" \
      "$work/$game-$speed.tzx" game > /dev/null
    printf '%-34s %-6s %s %10s\n' "$what" $speed \
      "$(times "$work/$game-$speed.tzx" "$work/photo.scr" 25000)" \
      "$(stat -c %s "$work/$game-$speed.tzx")"
  done
done
echo
echo "That game's fast tape's blocks:"
tzxlist "$work/tap-fast.tzx" | grep -E 'Block type|Data length|Block length|Block duration'
echo
echo "The fast game tape's blocks:"
tzxlist "$work/game-fast.tzx" | grep -E 'Block type|Data length|Block length|Block duration'
echo
echo "The fast snapshot tape's blocks:"
tzxlist "$work/sna-fast.tzx" | grep -E 'Block type|Data length|Block length|Block duration'
