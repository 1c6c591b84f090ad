#!/usr/bin/env bash
# Measures tapemill-picture on a set of real pictures that ImageMagick makes (its built-in logo,
# rose, wizard, granite and netscape pictures, two plasmas and three gradients), and on
# photographs from Debian's scikit-image package (python3-skimage, fetched with apt-get download
# into ~/.cache/tapemill-bench, never installed): a face, a cat's fur, a cup of coffee, a
# motorcycle, a rocket on its pad and the Hubble deep field, which the conversion was tuned on,
# and three it was never tuned against, held out: the other motorcycle, a retina and a
# microscope's tissue stain.
#  - quality: picture_quality's table for each set, every mode beside the undithered optimum and
#    free Floyd-Steinberg dithering to the 15 colours;
#  - speed: on every picture, made a 256 x 192 PNG, the whole process in the default mode
#    against ImageMagick remapping the same picture to the 15 colours with Floyd-Steinberg, side
#    by side in one hyperfine run;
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
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tapemill-bench"
mkdir -p "$cache"
if ! ls "$cache"/python3-skimage_*.deb > /dev/null 2>&1; then
  (cd "$cache" && apt-get download python3-skimage) ||
    { echo "picture_compare.sh: apt-get download python3-skimage failed" >&2; exit 1; }
fi
cd "$work"
dpkg-deb -x "$cache"/python3-skimage_*.deb skimage
photos=skimage/usr/lib/python3/dist-packages/skimage/data
tuned=(astronaut.png chelsea.png coffee.png motorcycle_left.png rocket.jpg hubble_deep_field.jpg)
held_out=(motorcycle_right.png retina.jpg ihc.png)
for photo in "${tuned[@]}" "${held_out[@]}"; do
  cp "$photos/$photo" .
done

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
made=(logo.png rose.png wizard.png granite.png netscape.png plasma.png plasma-screen.png
  gradient-red-blue.png gradient-yellow-navy.png gradient-radial.png)
echo "ImageMagick's pictures:"
"$build/bench/picture_quality" "${made[@]}"
echo
echo "Photographs tuned on:"
"$build/bench/picture_quality" "${tuned[@]}"
echo
echo "Photographs held out:"
"$build/bench/picture_quality" "${held_out[@]}"
echo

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

echo "Speed on a 256 x 192 PNG of each picture, default mode, against ImageMagick (goal 0.25 at most):"
for picture in "${made[@]}" "${tuned[@]}" "${held_out[@]}"; do
  convert "$picture" -resize '256x192!' small.png
  # hyperfine warns of outliers on a busy machine; the means are what count here.
  if ! hyperfine -N --style none --warmup 10 --runs 50 --export-csv speed.csv \
    "convert small.png -dither FloydSteinberg -remap palette.png remapped.png" \
    "$build/tapemill-picture small.png screen.tap" > /dev/null 2> hyperfine.log; then
    cat hyperfine.log >&2
    exit 1
  fi
  awk -F, -v picture="$picture" 'NR == 2 { imagemagick = $2 } NR == 3 { ours = $2 }
    END { printf "  %-24s %6.1f ms; ImageMagick %6.1f ms; ratio %.2f\n",
          picture, 1000 * ours, 1000 * imagemagick, ours / imagemagick }' speed.csv
done

convert logo: -resize '4000x3000!' -quality 90 photo.jpg
/usr/bin/python3 - "$build/tapemill-picture" <<'PYTHON'
import resource, subprocess, sys, time
started = time.monotonic()
subprocess.run([sys.argv[1], "photo.jpg", "photo.tap"], check=True, stdout=subprocess.DEVNULL)
seconds = time.monotonic() - started
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"12-megapixel JPEG: {1000 * seconds:.0f} ms, peak memory {peak:.1f} MiB")
PYTHON
