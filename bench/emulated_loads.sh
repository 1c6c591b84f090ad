# The setting of the benchmarks that load tapes on the whole emulated 48K Spectrum, sourced by
# them from the project's root with their arguments: the build folder ($1, default
# build-tests/gcc) and its tapemill-picture and load timer, the ROM, and a work folder that goes
# when the benchmark ends.
build="${1:-build-tests/gcc}"
picture_program="$build/tapemill-picture"
timer="$build/tests/tapemill_load_time"
rom=/usr/share/spectrum-roms/opense.rom
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in "$picture_program" "$timer"; do
  [ -x "$tool" ] || { echo "$(basename "$0"): no $tool; build the tests first" >&2; exit 1; }
done
