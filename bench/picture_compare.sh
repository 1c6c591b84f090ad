#!/usr/bin/env bash
# Measures tapemill-picture on a set of real pictures that ImageMagick makes (its built-in logo,
# rose, wizard, granite and netscape pictures, two plasmas and three gradients):
#  - quality: picture_quality's table, every mode beside the undithered optimum and free
#    Floyd-Steinberg dithering to the 15 colours;
#  - speed: the whole process on a 256 x 192 PNG in the default mode against ImageMagick
#    remapping the same picture to the 15 colours with Floyd-Steinberg, side by side in one
#    hyperfine run;
#  - peak memory on a 12-megapixel JPEG.
# Usage: bench/picture_compare.sh [build folder, default build], after building with
# -DTAPEMILL_BENCHMARKS=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
for program in "$build/tapemill-picture" "$build/bench/picture_quality"; do
  [ -x "$program" ] || { echo "picture_compare.sh: no $program; build it first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

convert logo: logo.png
convert rose: rose.png
convert wizard: wizard.png
convert granite: granite.png
convert netscape: netscape.png
convert -seed 7 -size 320x240 plasma:fractal plasma.png
convert -seed 3 -size 256x192 plasma:fractal plasma-screen.png
convert -size 256x192 gradient:'#ff0000-#0000ff' gradient-red-blue.png
convert -size 256x192 -define gradient:angle=45 gradient:yellow-navy gradient-yellow-navy.png
convert -size 256x192 radial-gradient:white-darkgreen gradient-radial.png
"$build/bench/picture_quality" logo.png rose.png wizard.png granite.png netscape.png plasma.png \
  plasma-screen.png gradient-red-blue.png gradient-yellow-navy.png gradient-radial.png

# The 15 colours, for ImageMagick's remap.
colours=()
for level in d7 ff; do
  for index in 0 1 2 3 4 5 6 7; do
    [ "$level" = ff ] && [ "$index" = 0 ] && continue
    on() { [ $((index & $1)) -ne 0 ] && echo "$level" || echo 00; }
    colours+=("xc:#$(on 2)$(on 4)$(on 1)")
  done
done
convert -size 1x1 "${colours[@]}" +append palette.png

# hyperfine warns of outliers on a busy machine; the means are what count here.
if ! hyperfine -N --style none --warmup 10 --runs 50 --export-csv speed.csv \
  "convert plasma-screen.png -dither FloydSteinberg -remap palette.png remapped.png" \
  "$build/tapemill-picture plasma-screen.png screen.tap" > /dev/null 2> hyperfine.log; then
  cat hyperfine.log >&2
  exit 1
fi
awk -F, 'NR == 2 { imagemagick = $2 } NR == 3 { ours = $2 }
  END { printf "256 x 192 PNG, default mode: %.1f ms; ImageMagick remapping it: %.1f ms; ratio %.2f (goal 0.25 at most)\n",
        1000 * ours, 1000 * imagemagick, ours / imagemagick }' speed.csv

convert logo: -resize '4000x3000!' -quality 90 photo.jpg
/usr/bin/python3 - "$build/tapemill-picture" <<'PYTHON'
import resource, subprocess, sys, time
started = time.monotonic()
subprocess.run([sys.argv[1], "photo.jpg", "photo.tap"], check=True, stdout=subprocess.DEVNULL)
seconds = time.monotonic() - started
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"12-megapixel JPEG: {1000 * seconds:.0f} ms, peak memory {peak:.1f} MiB")
PYTHON
