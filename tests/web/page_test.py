"""The converter page in a real browser: headless Chromium, opened from file:// as a user opens
the page from disk, driven through its controls, its tapes and sounds taken by downloading them.

Usage: page_test.py --page PAGE --tapemill PROGRAM --tapemill-wav PROGRAM
                    --tapemill-picture PROGRAM --rom-loader PROGRAM --machine-screen PROGRAM
                    --rom ROM --example BMP
The PROGRAMs are this machine's builds of tapemill, tapemill-wav and tapemill-picture, whose
tapes and sounds the page's must equal, and the ROM loader the suite's tapemill_rom_load, which
loads a tape, or a moment of it, through the Spectrum ROM's loader; and the machine screen
tool the suite's tapemill_machine_screen, the whole emulated Spectrum's screen partway through
a load.
"""

import argparse
import json
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

ARGS = None


def display_offset(y, column):
    """Where the Spectrum's screen memory holds line y, byte column."""
    return 2048 * (y // 64) + 256 * (y % 8) + 32 * ((y // 8) % 8) + column


def spectrum_colour(index, bright):
    level = 0xFF if bright else 0xD7
    return (level if index & 2 else 0, level if index & 4 else 0, level if index & 1 else 0)


def shown_colours(tape):
    """What a Spectrum shows of the screen a tape holds: 192 rows of 256 colours."""
    rows = []
    for y in range(192):
        row = []
        for x in range(256):
            attribute = tape[24 + 6144 + 32 * (y // 8) + x // 8]
            ink = tape[24 + display_offset(y, x // 8)] & (0x80 >> (x % 8))
            index = attribute & 7 if ink else (attribute >> 3) & 7
            row.append(spectrum_colour(index, attribute & 0x40))
        rows.append(row)
    return rows


def bitmap_file(black):
    """A picture of the shape tapemill reads, from 192 rows of 256 booleans, True for black:
    the 62-byte header (colour 0 black, colour 1 white), then the lines, the bottom one first."""
    header = bytearray(62)
    header[0:2] = b"BM"
    for offset, size, value in [(2, 4, 6206), (10, 4, 62), (14, 4, 40), (18, 4, 256),
                                (22, 4, 192), (26, 2, 1), (28, 2, 1), (34, 4, 6144),
                                (46, 4, 2), (50, 4, 2)]:
        header[offset:offset + size] = value.to_bytes(size, "little")
    header[58:62] = b"\xff\xff\xff\x00"
    pixels = bytearray(6144)
    for y in range(192):
        for x in range(256):
            if not black[y][x]:
                pixels[32 * (191 - y) + x // 8] |= 0x80 >> (x % 8)
    return bytes(header + pixels)


def game_tape(first=b""):
    """A game's own tape: 10 CLEAR 29999: LOAD ""CODE: RANDOMIZE USR 30000, after the statements
    first if given, and 300 bytes of code for 30000."""
    def block(flag, data):
        whole = bytes([flag]) + data
        check = 0
        for byte in whole:
            check ^= byte
        return len(whole + b"x").to_bytes(2, "little") + whole + bytes([check])

    def number(value):
        return str(value).encode() + bytes([0x0E, 0, 0, value & 0xFF, value >> 8, 0])

    def header(kind, name, length, first, second):
        return block(0, bytes([kind]) + name.ljust(10).encode() + length.to_bytes(2, "little") +
                     first.to_bytes(2, "little") + second.to_bytes(2, "little"))

    body = (first + bytes([0xFD]) + number(29999) + b':' + bytes([0xEF]) + b'""' + bytes([0xAF]) + b':' +
            bytes([0xF9, 0xC0]) + number(30000))
    line = (10).to_bytes(2, "big") + (len(body) + 1).to_bytes(2, "little") + body + b"\r"
    code = bytes([0xF3, 0x18, 0xFE]) * 100
    return (header(0, "game", len(line), 10, len(line)) + block(0xFF, line) +
            header(3, "code", len(code), 30000, 32768) + block(0xFF, code))


def snapshot():
    """A 48K snapshot (.sna) of random RAM, stopped at 32768 with its stack at 65280: the .sna's
    27 bytes of registers, SP two lower for PC on top of the stack, then RAM."""
    rng = random.Random(48)
    ram = bytearray(rng.randrange(256) for _ in range(49152))
    stack = 65280 - 2
    ram[stack - 16384:stack - 16384 + 2] = (32768).to_bytes(2, "little")
    registers = (bytes([0x3F]) + bytes(range(1, 21)) + (0x1234).to_bytes(2, "little") +
                 stack.to_bytes(2, "little") + bytes([1, 2]))
    return registers + bytes(ram)


def tzx_blocks(tzx):
    """The data blocks of a TZX image (blocks 0x10, 0x11, 0x19 and 0x30), each as its bytes (for
    a block of symbols, the bytes they stand for), its pulses in T-states (pilot tone and sync
    pulses, then each byte's, a list of lists), whether its pulses are whole samples, and the
    pause after it in T-states."""
    at = 10
    while at < len(tzx):
        block = tzx[at]
        word = lambda offset: int.from_bytes(tzx[at + offset:at + offset + 2], "little")
        if block == 0x30:
            at += 2 + tzx[at + 1]
            continue
        if block == 0x19:
            length = int.from_bytes(tzx[at + 1:at + 5], "little") - 44
            count = int.from_bytes(tzx[at + 13:at + 17], "little")
            lengths = [word(38 + 3 * kind) for kind in range(4)]
            stream = tzx[at + 49:at + 49 + length]
            symbols = [(stream[i // 4] >> (6 - 2 * (i % 4))) & 3 for i in range(count)]
            lead = [word(20)] * word(29) + [word(23), word(26)]
            data, byte_pulses, pulses, bits = [], [], [], ""
            for symbol in symbols:
                pulses.append(lengths[symbol])
                bits += "000" if symbol == 3 else "0" * symbol + "1"
                if len(bits) >= 8:
                    data.append(int(bits[:8], 2))
                    byte_pulses.append(pulses)
                    pulses, bits = [], bits[8:]
            byte_pulses[-1] += pulses  # the filling and the closing symbol
            at += 5 + 44 + length
            yield bytes(data), lead, byte_pulses, True, 3500 * word(5)
            continue
        if block == 0x10:
            pause, length = word(1), word(3)
            data = tzx[at + 5:at + 5 + length]
            pilot, pulses, syncs, zero, one = 2168, 8063 if data[0] < 128 else 3223, (667, 735), 855, 1710
            at += 5 + length
        else:
            pilot, sync1, sync2, zero, one, pulses = (word(1 + i) for i in range(0, 12, 2))
            syncs = (sync1, sync2)
            pause = word(14)
            length = int.from_bytes(tzx[at + 16:at + 19], "little")
            data = tzx[at + 19:at + 19 + length]
            at += 19 + length
        byte_pulses = [[one if byte & (0x80 >> bit) else zero for bit in range(8) for _ in (0, 1)]
                       for byte in data]
        yield data, [pilot] * pulses + list(syncs), byte_pulses, False, 3500 * pause


def tzx_timeline(tzx):
    """Each data block of a TZX image as its sound at 44100 Hz plays it, in seconds from the
    start: (its bytes' ends, the end of its data, the start of the next block's pilot tone). Each
    edge is on the sample nearest its time; in a block of symbols every pulse is a whole number
    of samples, the shortest symbol's nearest its length and the rest in proportion."""
    blocks, tstates = [], 0
    for data, lead, byte_pulses, whole, pause in tzx_blocks(tzx):
        if whole:
            shortest = min(pulse for pulses in byte_pulses for pulse in pulses)
            unit = max(1, round(shortest * 44100 / 3500000))
            sample = round(tstates * 44100 / 3500000)
            samples = lambda pulse: (2 * pulse * unit + shortest) // (2 * shortest)
            sample += sum(samples(pulse) for pulse in lead)
            ends = []
            for pulses in byte_pulses:
                sample += sum(samples(pulse) for pulse in pulses)
                ends.append(sample / 44100)
            tstates = round(sample * 3500000 / 44100)
        else:
            tstates += sum(lead)
            ends = []
            for pulses in byte_pulses:
                tstates += sum(pulses)
                ends.append(tstates / 3500000)
        end = tstates / 3500000
        tstates += pause
        blocks.append((ends, end, tstates / 3500000))
    return blocks


def tzx_data_times(tzx):
    """When each data block of a TZX image plays, in seconds from its start: a list of (the end
    of its data, the start of the next block's pilot tone)."""
    return [(end, following) for _, end, following in tzx_timeline(tzx)]


def tzx_byte_ends(tzx, index):
    """When each byte of the index-th data block of a TZX image has all been heard, in seconds
    from its start."""
    return tzx_timeline(tzx)[index][0]


class ConverterPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="tapemill-page-test-"))
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        # Headless, as root in a bare root too, and with none of the browser's own traffic.
        for flag in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-quic", "--no-first-run",
                     "--window-size=1280,1000", f"--user-data-dir={cls.work / 'profile'}"]:
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver",
                          log_output=str(cls.work / "chromedriver.log"))
        cls.browser = webdriver.Chrome(service=service, options=options)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    # --- Driving the page ---

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(dir=self.work))
        self.browser.get(Path(ARGS.page).resolve().as_uri())
        self.wait_for(lambda: self.element("picture-file").is_enabled(), "the page to start")

    def element(self, element_id):
        return self.browser.find_element(By.ID, element_id)

    def wait_for(self, condition, what, seconds=30):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                self.fail(f"waited {seconds} s for {what}")
            time.sleep(0.02)

    def measures(self, name):
        return self.browser.execute_script(
            "return performance.getEntriesByName(arguments[0]).map(e => e.duration)", name)

    def conversions(self):
        return self.measures("tapemill conversion")

    def act_and_hear(self, action):
        """Does action on the page and waits for the tape's sound, which follows the tape."""
        done = len(self.measures("tapemill sound"))
        self.act(action)
        self.wait_for(lambda: len(self.measures("tapemill sound")) > done, "the sound")

    def act(self, action):
        """Does action on the page and waits for the conversion it starts to be shown."""
        done = len(self.conversions())
        action()
        self.wait_for(lambda: len(self.conversions()) > done, "a conversion")

    def choose(self, path):
        self.act(lambda: self.element("picture-file").send_keys(str(path)))

    def choose_setting(self, value):
        self.act(lambda: self.browser.find_element(
            By.CSS_SELECTOR, f"input[value='{value}']").click())

    def press(self, element_id):
        """Presses the button, as a click on it does, through the page itself: the sound that
        follows a conversion offers its download and moves what lies below it, so a click aimed
        at a point of the window may land beside the button."""
        self.browser.execute_script("document.getElementById(arguments[0]).click()", element_id)

    def set_control(self, element_id, value):
        """Sets the slider to value, or the box to checked, as one change."""
        self.act(lambda: self.browser.execute_script("""
            const control = document.getElementById(arguments[0]);
            if (control.type === 'checkbox') {
                control.checked = arguments[1];
                control.dispatchEvent(new Event('change', {bubbles: true}));
            } else {
                control.value = arguments[1];
                control.dispatchEvent(new Event('input', {bubbles: true}));
            }""", element_id, value))

    def name_screen(self, name):
        """Puts name in the name field at once, as a paste does: one change, one conversion."""
        self.act(lambda: self.browser.execute_script("""
            const field = document.getElementById('screen-name');
            field.value = arguments[0];
            field.dispatchEvent(new Event('input'));""", name))

    def console_lines(self):
        """What the page shows of tapemill's console, one line a line, as a terminal shows it."""
        return self.element("console").get_attribute("textContent") + "\n"

    def offered(self, link="download"):
        return self.element(link).is_displayed()

    def download(self, link="download"):
        """The tape, or the sound, the page offers, saved as the browser saves a download, and
        its file name."""
        folder = Path(tempfile.mkdtemp(dir=self.folder))
        self.browser.execute_cdp_cmd(
            "Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(folder)})
        self.element(link).click()

        def saved():
            files = list(folder.iterdir())
            return len(files) == 1 and not files[0].name.endswith(".crdownload")
        self.wait_for(saved, "the download")
        [file] = folder.iterdir()
        return file.read_bytes(), file.name

    def preview_colours(self):
        """The preview's screen area, as 192 rows of 256 colours. Read from a copy made for
        reading, which the browser keeps where reading it is cheap."""
        rgba = self.browser.execute_script("""
            const copy = new OffscreenCanvas(256, 192).getContext('2d', {willReadFrequently: true});
            copy.drawImage(document.getElementById('preview'), 32, 32, 256, 192, 0, 0, 256, 192);
            return Array.from(copy.getImageData(0, 0, 256, 192).data);""")
        return [[tuple(rgba[4 * (256 * y + x):4 * (256 * y + x) + 3]) for x in range(256)]
                for y in range(192)]

    # --- What the page's results must be ---

    def native_run(self, picture, args, program=None):
        """Runs this machine's tapemill, or program, on picture, named args[0], in a folder of
        its own; returns its standard output and the file it wrote, args[1], or None."""
        folder = Path(tempfile.mkdtemp(dir=self.folder))
        (folder / args[0]).write_bytes(picture)
        run = subprocess.run([program or ARGS.tapemill, *args], cwd=folder, capture_output=True,
                             check=True)
        output = folder / args[1]
        return run.stdout.decode(), output.read_bytes() if output.exists() else None

    def native_sound(self, tape, tape_name="screen.tap"):
        """tapemill-wav's words and sound for tape, named tape_name, with the page's names."""
        sound_name = tape_name.rsplit(".", 1)[0] + ".wav"
        return self.native_run(tape, [tape_name, sound_name], ARGS.tapemill_wav)

    def check_tape(self, tape, name):
        """A whole tape of two blocks with right lengths and checksums, which the ROM's loader
        loads: the header named name, the screen the tape holds."""
        self.assertEqual(len(tape), 6937)
        self.assertEqual(tape[0:4], bytes([0x13, 0x00, 0x00, 0x03]))
        self.assertEqual(tape[4:14], name.encode().ljust(10, b" "))
        self.assertEqual(tape[14:24], bytes([0x00, 0x1B, 0x00, 0x40, 0x00, 0x80]) +
                         tape[20:21] + bytes([0x02, 0x1B, 0xFF]))
        checksum = 0
        for byte in tape[2:20]:
            checksum ^= byte
        self.assertEqual(tape[20], checksum, "header checksum")
        checksum = 0
        for byte in tape[23:6936]:
            checksum ^= byte
        self.assertEqual(tape[6936], checksum, "data checksum")

        tape_file = self.folder / "loaded.tap"
        tape_file.write_bytes(tape)
        loaded = self.folder / "loaded.bin"
        load = subprocess.run([ARGS.rom_loader, ARGS.rom, str(tape_file), str(loaded)],
                              capture_output=True, text=True)
        self.assertEqual(load.returncode, 0, f"the ROM's loader refused it: {load.stderr}")
        self.assertEqual(loaded.read_bytes(), tape[3:20] + tape[24:6936])

    def check_preview(self, tape, screen_at=24):
        screen_tape = tape[screen_at - 24:]
        self.assertEqual(self.preview_colours(), shown_colours(screen_tape),
                         "the preview is not the tape")

    def command(self):
        """The command line the page shows for what it ran, as words."""
        return shlex.split(self.element("command").get_attribute("textContent"))

    def check_steps(self, picture, steps, tapes, timed=False):
        """Takes each step, an action on the page and a word the command line must then hold:
        the command line shown makes the page's new tape, unlike every tape before it."""
        for step, word in steps:
            with self.subTest(word=word):
                step()
                self.assertIn(word, self.command())
                tape, _ = self.download()
                self.check_command(picture, tape)
                self.assertNotIn(tape, tapes, f"{word} did not change the tape")
                tapes.add(tape)
                if timed:
                    print(f"\n{word}: the new screen in {self.conversions()[-1]:.1f} ms",
                          flush=True)

    def check_command(self, picture, tape, code=None):
        """The command the page shows, run here on the same file (and code), makes the page's
        tape."""
        words = self.command()
        program = {"tapemill": ARGS.tapemill, "tapemill-picture": ARGS.tapemill_picture}[words[0]]
        input_name, tape_name = [word for word in words[1:] if not word.startswith("--")][:2]
        folder = Path(tempfile.mkdtemp(dir=self.folder))
        shutil.copy(picture, folder / input_name)
        for word in words:
            for option in ("--code=", "--game="):
                if word.startswith(option):
                    shutil.copy(code, folder / word[len(option):])
        subprocess.run([program, *words[1:]], cwd=folder, capture_output=True, check=True)
        self.assertEqual((folder / tape_name).read_bytes(), tape,
                         f"{' '.join(words)} makes another tape here")

    # --- The cases ---

    def test_example_gives_the_command_lines_tape_sound_and_words(self):
        example = Path(ARGS.example).read_bytes()
        self.act_and_hear(lambda: self.element("picture-file").send_keys(ARGS.example))
        tape, name = self.download()
        words, native_tape = self.native_run(example, ["example.bmp", "screen.tap"])
        self.assertEqual(name, "screen.tap")
        self.assertEqual(tape, native_tape)
        sound, sound_name = self.download("download-sound")
        sound_words, native_sound = self.native_sound(native_tape)
        self.assertEqual(sound_name, "screen.wav")
        self.assertEqual(sound, native_sound, "the page's sound is not tapemill-wav's")
        self.assertEqual(self.console_lines(), words + sound_words)
        self.check_preview(tape)
        print(f"\nexample chosen to tape offered: {self.conversions()[-1]:.1f} ms; "
              f"its {len(sound)}-byte sound made in {self.measures('tapemill sound')[-1]:.1f} ms",
              flush=True)

    def test_black_and_white_png_gives_tapemills_tape_of_its_pixels_in_every_dither_and_fit(self):
        rng = random.Random(5)
        black = [[rng.random() < 0.5 for _ in range(256)] for _ in range(192)]
        bitmap = bitmap_file(black)
        (self.folder / "pixels.bmp").write_bytes(bitmap)
        subprocess.run(["convert", "pixels.bmp", "pixels.png"], cwd=self.folder, check=True)
        _, native_tape = self.native_run(bitmap, ["pixels.bmp", "screen.tap"])

        self.choose(self.folder / "pixels.png")
        for setting in ["mono", "diffusion", "ordered", "none", "cover", "stretch"]:
            with self.subTest(setting=setting):
                self.choose_setting(setting)
                tape, _ = self.download()
                self.assertEqual(tape, native_tape)
                self.check_preview(tape)

    def test_photo_of_another_shape_loads_in_every_fit(self):
        subprocess.run(["convert", "logo:", "-resize", "400x150!", "photo.jpg"], cwd=self.folder,
                       check=True)
        self.choose(self.folder / "photo.jpg")
        tapes = {}
        for fit in ["cover", "stretch", "contain"]:
            with self.subTest(fit=fit):
                self.choose_setting(fit)
                tapes[fit], _ = self.download()
                self.check_tape(tapes[fit], "screen")
                self.check_preview(tapes[fit])
                self.check_command(self.folder / "photo.jpg", tapes[fit])
        self.assertEqual(len(set(tapes.values())), 3, "the fits made the same tape")
        self.assertEqual(self.download("download-screen")[0], tapes["contain"][24:6936])

    def test_each_control_is_the_command_lines_option(self):
        # Twice as wide as high, so that cropping differs from fitting, and with a white disc,
        # which only BRIGHT shows as white.
        subprocess.run(["convert", "-seed", "3", "-size", "400x200", "plasma:fractal", "-fill",
                        "white", "-draw", "circle 100,100 100,140", "-quality", "90",
                        "plasma.jpg"], cwd=self.folder, check=True)
        self.choose(self.folder / "plasma.jpg")
        self.assertEqual(self.command(), ["tapemill-picture", "plasma.jpg", "screen.tap"],
                         "the page does not start from the command line's defaults")
        tapes = {self.download()[0]}
        steps = [
            (lambda: self.choose_setting("ordered"), "--dither=ordered"),
            (lambda: self.choose_setting("diffusion"), "--dither=diffusion"),
            (lambda: self.choose_setting("none"), "--dither=none"),
            (lambda: self.choose_setting("off"), "--bright=off"),
            (lambda: self.choose_setting("on"), "--bright=on"),
            (lambda: self.choose_setting("cover"), "--fit=cover"),
            (lambda: self.choose_setting("mono"), "--mono"),
            (lambda: self.set_control("threshold", 90), "--threshold=90"),
            (lambda: self.set_control("invert", True), "--invert"),
            (lambda: self.name_screen("plasma"), "plasma"),
        ]
        self.check_steps(self.folder / "plasma.jpg", steps, tapes)
        self.assertNotIn("--bright=on", self.command(), "BRIGHT is shown for black and white")

    def test_tones_and_framing_are_the_command_lines_options(self):
        subprocess.run(["convert", "-seed", "3", "-size", "256x192", "plasma:fractal",
                        "plasma.png"], cwd=self.folder, check=True)
        self.choose(self.folder / "plasma.png")
        framing = self.element("framing")
        self.assertTrue(framing.is_displayed(), "the picture is not shown for framing")
        per_pixel = 256 / self.browser.execute_script("return arguments[0].clientWidth", framing)

        def drag(dx):
            ActionChains(self.browser).move_to_element(framing).click_and_hold() \
                .move_by_offset(dx // 2, 0).move_by_offset(dx - dx // 2, 0).release().perform()

        moved_x = 64 + round(40 * per_pixel)
        steps = [
            (lambda: self.set_control("brightness", 30), "--brightness=30"),
            (lambda: self.set_control("contrast", -20), "--contrast=-20"),
            (lambda: self.set_control("saturation", 150), "--saturation=150"),
            (lambda: self.set_control("gamma", 1.5), "--gamma=1.5"),
            (lambda: self.set_control("zoom", 2), "--crop=64,48,128,96"),
            (lambda: drag(40), f"--crop={moved_x},48,128,96"),
            (lambda: drag(-200), "--crop=0,48,128,96"),
            (lambda: self.act(lambda: framing.send_keys(Keys.ARROW_DOWN)), "--crop=0,54,128,96"),
        ]
        self.check_steps(self.folder / "plasma.png", steps, {self.download()[0]}, timed=True)

        self.act(lambda: self.press("whole-picture"))
        self.act(lambda: self.press("neutral-tones"))
        self.assertEqual(self.command(), ["tapemill-picture", "plasma.png", "screen.tap"])

    def test_screens_are_taken_as_they_are(self):
        rng = random.Random(4)
        screen = bytes(rng.randrange(256) for _ in range(6144)) + bytes(
            rng.randrange(128) for _ in range(768))
        (self.folder / "art.scr").write_bytes(screen)
        self.choose(self.folder / "art.scr")
        self.assertFalse(self.browser.find_element(By.CSS_SELECTOR, "input[value='ordered']")
                         .is_enabled(), "a screen has nothing to convert")
        tape, _ = self.download()
        self.assertEqual(tape[24:6936], screen)
        self.assertEqual(self.command(), ["tapemill-picture", "art.scr", "screen.tap"])
        self.check_tape(tape, "screen")
        self.check_preview(tape)

        (self.folder / "art.tap").write_bytes(tape)
        self.choose(self.folder / "art.tap")
        self.assertEqual(self.download()[0], tape)

    def test_a_picture_only_the_browser_reads_goes_over_as_png(self):
        subprocess.run(["convert", "rose:", "rose.webp"], cwd=self.folder, check=True)
        self.choose(self.folder / "rose.webp")
        self.assertEqual(self.command(), ["tapemill-picture", "rose.png", "screen.tap"])
        tape, _ = self.download()
        self.check_tape(tape, "screen")
        self.check_preview(tape)

    def test_a_games_whole_tape(self):
        subprocess.run(["convert", "rose:", "rose.png"], cwd=self.folder, check=True)
        code = bytes([0x3E, 0x02, 0xD3, 0xFE, 0x18, 0xFE]) * 40
        (self.folder / "game.bin").write_bytes(code)
        self.choose(self.folder / "rose.png")
        self.act(lambda: self.element("code-file").send_keys(str(self.folder / "game.bin")))
        self.set_control("load-address", "0x8000")
        self.set_control("run-address", "32770")
        self.act(lambda: self.browser.execute_script("""
            const border = document.getElementById('border');
            border.value = '0';
            border.dispatchEvent(new Event('change'));"""))
        self.name_screen("rose")
        self.assertEqual(self.command(), ["tapemill-picture", "--code=game.bin", "--at=0x8000",
                                          "--run=32770", "--border=0", "rose.png", "rose.tap",
                                          "rose"])
        self.act_and_hear(lambda: self.set_control("load-address", "32768"))
        tape, name = self.download()
        self.assertEqual(name, "rose.tap")
        self.check_command(self.folder / "rose.png", tape, self.folder / "game.bin")
        self.assertEqual(tape[-(len(code) + 1):-1], code, "the code is not last on the tape")
        # The loader's two blocks come first: the screen tape begins after them.
        screen_at = 21 + 4 + (tape[14] | tape[15] << 8) + 24
        self.check_preview(tape, screen_at)
        self.assertEqual(self.download("download-screen")[0], tape[screen_at:screen_at + 6912])
        sound, _ = self.download("download-sound")
        self.assertEqual(sound, self.native_sound(tape, "rose.tap")[1])

        # The load plays on through the code's blocks: its border stripes blue and yellow there.
        end = float(self.element("position").get_attribute("max"))
        _, border = self.show_moment(end - 1.5)
        self.assertEqual(border, {1, 6})

    def test_a_games_own_tape(self):
        subprocess.run(["convert", "rose:", "rose.png"], cwd=self.folder, check=True)
        (self.folder / "game.tap").write_bytes(game_tape())
        self.choose(self.folder / "rose.png")
        self.act(lambda: self.element("game-file").send_keys(str(self.folder / "game.tap")))
        self.act_and_hear(lambda: self.choose_setting("fast"))
        self.assertEqual(self.command(), ["tapemill-picture", "--game=game.tap", "--speed=fast",
                                          "rose.png", "screen.tzx"])
        self.assertEqual(self.element("game-message").text,
                         "game.tap: Code: 300 bytes at 30000; Starts at 30000")
        self.assertFalse(self.element("load-address").is_enabled())
        tape, name = self.download()
        self.assertEqual(name, "screen.tzx")
        self.check_command(self.folder / "rose.png", tape, self.folder / "game.tap")
        sound, _ = self.download("download-sound")
        self.assertEqual(sound, self.native_sound(tape, "screen.tzx")[1])

        # A 48K snapshot is the game too; the page says where it stopped.
        (self.folder / "game.sna").write_bytes(snapshot())
        self.act(lambda: self.element("game-file").send_keys(str(self.folder / "game.sna")))
        self.assertEqual(self.command(), ["tapemill-picture", "--game=game.sna", "--speed=fast",
                                          "rose.png", "screen.tzx"])
        self.assertRegex(self.element("game-message").text,
                         r"^game.sna: A 48K Spectrum, stopped at 32768; The game starts [0-9.]+ s "
                         r"into tapemill's tape$")
        tape, _ = self.download()
        self.check_command(self.folder / "rose.png", tape, self.folder / "game.sna")

        # A tape whose BASIC loader is not followed (it PRINTs) is loaded on the page's own
        # Spectrum, and the page says where the game started in each tape; a damaged one is
        # refused, saying why.
        (self.folder / "prints.tap").write_bytes(game_tape(bytes([0xF5]) + b'"hi":'))
        self.act(lambda: self.element("game-file").send_keys(str(self.folder / "prints.tap")))
        self.assertRegex(self.element("game-message").text,
                         r"^prints.tap: The game starts at 30000 after block 4, [0-9.]+ s into "
                         r"the tape; Machine taken: PC 30000, SP [0-9]+, interrupt mode 1, "
                         r"interrupts on, border [0-7]; The game starts [0-9.]+ s into "
                         r"tapemill's tape$")
        tape, _ = self.download()
        self.check_command(self.folder / "rose.png", tape, self.folder / "prints.tap")
        (self.folder / "damaged.tap").write_bytes(game_tape()[:-1] + bytes([0]))
        self.act(lambda: self.element("game-file").send_keys(str(self.folder / "damaged.tap")))
        self.assertIn("its loader rejects the block", self.element("game-message").text)
        self.assertIn("No tape this time", self.element("tape-message").text)

    def test_a_turbo_tape(self):
        subprocess.run(["convert", "rose:", "rose.png"], cwd=self.folder, check=True)
        rng = random.Random(25)
        code = bytes(rng.randrange(256) for _ in range(3000))
        (self.folder / "game.bin").write_bytes(code)
        self.choose(self.folder / "rose.png")
        self.act(lambda: self.element("code-file").send_keys(str(self.folder / "game.bin")))
        self.set_control("load-address", "0x8000")
        self.act_and_hear(lambda: self.choose_setting("fast"))
        self.assertEqual(self.command(), ["tapemill-picture", "--code=game.bin", "--at=0x8000",
                                          "--speed=fast", "rose.png", "screen.tzx"])
        tape, name = self.download()
        self.assertEqual(name, "screen.tzx")
        self.check_command(self.folder / "rose.png", tape, self.folder / "game.bin")
        _, screen = self.native_run((self.folder / "rose.png").read_bytes(),
                                    ["rose.png", "rose.scr"], ARGS.tapemill_picture)
        self.assertEqual(self.download("download-screen")[0], screen)
        sound, _ = self.download("download-sound")
        self.assertEqual(sound, self.native_sound(tape, "screen.tzx")[1])

        # The screen travels packed and appears whole once its block is in; until then the
        # screen shows the loader's name on white paper. The code's block stripes the border.
        times = tzx_data_times(tape)
        screen_end = times[2][0]
        self.show_moment(screen_end - 0.02)
        named_only = self.preview_colours()
        white = (0xD7, 0xD7, 0xD7)
        self.assertTrue(all(colour == white for row in named_only[8:] for colour in row),
                        "the screen is drawn before its block is in")
        self.assertIn((0, 0, 0), named_only[3], "no name on the top line")
        self.show_moment(screen_end + 0.02)
        self.assertEqual(self.preview_colours(), shown_colours(bytes(24) + screen))
        _, border = self.show_moment(times[3][0] - 1.0)
        self.assertEqual(border, {1, 6})

        # Back at the ROM's speed, the tape is a TAP image again.
        self.choose_setting("rom")
        self.assertEqual(self.download()[1], "screen.tap")

    def test_the_screen_arrives_in_its_order_as_the_spectrum_shows_it(self):
        subprocess.run(["convert", "rose:", "rose.png"], cwd=self.folder, check=True)
        self.choose(self.folder / "rose.png")
        for speed, order in [("fast", "lines"), ("safe", "instant")]:
            with self.subTest(order=order):
                self.choose_setting(speed)
                self.act(lambda: Select(self.element("reveal")).select_by_value(order))
                self.act_and_hear(lambda: self.set_control("progress", True))
                self.assertEqual(self.command(), ["tapemill-picture", f"--speed={speed}",
                                                  f"--reveal={order}", "--progress", "rose.png",
                                                  "screen.tzx"])
                tape, _ = self.download()
                self.check_command(self.folder / "rose.png", tape)
                # The Spectrum hears the page's own sound, whose time the slider's is.
                sound_file = self.folder / "ordered.wav"
                sound_file.write_bytes(self.download("download-sound")[0])

                # The screen's block is the last. At a quarter, a half and three quarters of
                # it, on the slider's steps of 0.02 s, clear of the ends of bytes, which the
                # Spectrum stores a little after their last edge.
                ends = tzx_byte_ends(tape, len(tzx_data_times(tape)) - 1)
                for fraction in (0.25, 0.5, 0.75):
                    step = round((ends[0] + fraction * (ends[-1] - ends[0])) / 0.02)
                    while min(abs(step * 0.02 - end) for end in ends) < 0.0002:
                        step += 1
                    seconds = step * 0.02
                    self.show_moment(seconds)
                    shown = self.preview_colours()
                    loaded = self.folder / "machine.scr"
                    # libspectrum plays each sample of a WAV file for 79 T-states, 3500000 /
                    # 44100 rounded down: the sound's samples up to the moment, in its time.
                    played = round(seconds * 44100) * 79 / 3500000
                    subprocess.run([ARGS.machine_screen, ARGS.rom, str(sound_file),
                                    f"{played:.6f}", str(loaded)], check=True)
                    # The top line held the ROM's name, which the page prints in a font of
                    # its own.
                    self.assertEqual(shown[8:], shown_colours(bytes(24) + loaded.read_bytes())[8:],
                                     f"{order} at {fraction}")
                self.set_control("progress", False)

    def test_time_from_the_pick_to_the_tape(self):
        subprocess.run(["convert", "-seed", "5", "-size", "256x192", "plasma:fractal",
                        "small.png"], cwd=self.folder, check=True)
        subprocess.run(["convert", "logo:", "-resize", "4000x3000!", "-quality", "90", "big.jpg"],
                       cwd=self.folder, check=True)
        for picture in ["small.png", "big.jpg", "small.png"]:
            self.choose(self.folder / picture)
            self.check_tape(self.download()[0], "screen")
            print(f"\n{picture}: picked to tape offered in {self.conversions()[-1]:.1f} ms",
                  flush=True)

    def test_screen_names(self):
        example = Path(ARGS.example).read_bytes()
        self.choose(ARGS.example)

        self.name_screen("ABCDEFGHIJK")
        words, no_tape = self.native_run(example, ["example.bmp", "ABCDEFGHIJK.tap", "ABCDEFGHIJK"])
        self.assertIn("ERROR: Name must be 10 characters or less.", words)
        self.assertIsNone(no_tape)
        self.assertEqual(self.console_lines(), words)
        self.assertFalse(self.offered(), "a tape is offered for a name tapemill refused")
        self.assertFalse(self.offered("download-sound"), "a sound is offered with no tape")
        self.assertFalse(self.element("play").is_enabled(), "there is nothing to play")

        self.act_and_hear(lambda: self.browser.execute_script("""
            const field = document.getElementById('screen-name');
            field.value = 'ABCDEFGHIJ';
            field.dispatchEvent(new Event('input'));"""))
        tape, name = self.download()
        _, native_tape = self.native_run(example, ["example.bmp", "x.tap", "ABCDEFGHIJ"])
        self.assertEqual(name, "ABCDEFGHIJ.tap")
        self.assertEqual(tape, native_tape)
        sound, sound_name = self.download("download-sound")
        self.assertEqual(sound_name, "ABCDEFGHIJ.wav")
        self.assertEqual(sound, self.native_sound(native_tape, "ABCDEFGHIJ.tap")[1])

    def test_a_file_that_is_no_picture_changes_nothing(self):
        self.choose(ARGS.example)
        tape_before, _ = self.download()
        message = self.element("picture-message")
        for bad, says in [("broken.png", "could not be read as a picture"), ("empty.png", "empty")]:
            with self.subTest(file=bad):
                (self.folder / bad).write_bytes(b"" if bad == "empty.png" else b"not a picture")
                self.element("picture-file").send_keys(str(self.folder / bad))
                self.wait_for(lambda: says in message.text, f"the message on {bad}")
                self.assertTrue(self.offered())
                self.assertEqual(self.download()[0], tape_before)
                self.check_preview(tape_before)

        subprocess.run(["convert", "logo:", "-resize", "256x192!", "next.png"], cwd=self.folder,
                       check=True)
        self.choose(self.folder / "next.png")
        tape_after, _ = self.download()
        self.check_tape(tape_after, "screen")
        self.assertNotEqual(tape_after, tape_before)

    # --- The load, moment by moment ---

    def show_moment(self, seconds):
        """Moves the load's slider to seconds, as a user drags it, and returns what the preview
        then shows: the screen memory its pixels hold, and the colours of its top border's rows
        as Spectrum colour numbers."""
        rgba = self.browser.execute_script("""
            const slider = document.getElementById('position');
            slider.value = arguments[0];
            slider.dispatchEvent(new Event('input'));
            const preview = document.getElementById('preview');
            const copy = new OffscreenCanvas(320, 256).getContext('2d', {willReadFrequently: true});
            copy.drawImage(preview, 0, 0);
            return Array.from(copy.getImageData(0, 0, 320, 256).data);""", seconds)
        memory = bytearray(6144)
        for y in range(192):
            for x in range(256):
                if rgba[4 * (320 * (32 + y) + 32 + x)] == 0:
                    memory[display_offset(y, x // 8)] |= 0x80 >> (x % 8)
        spectrum = {(0xD7, 0xD7, 0xD7): 7, (0xD7, 0, 0): 2, (0, 0xD7, 0xD7): 5, (0, 0, 0xD7): 1,
                    (0xD7, 0xD7, 0): 6}
        border = {spectrum.get(tuple(rgba[4 * 320 * row:4 * 320 * row + 3]), "other")
                  for row in range(32)}
        return bytes(memory), border

    def rom_loaded_by(self, tape, seconds):
        """The header and the screen memory that the ROM's loader holds once the tape has
        played for seconds. The tape image, whose pulses libspectrum plays to the T-state: it
        plays a WAV file at a whole 79 T-states a sample, not 3500000 / 44100, which gains
        0.46%, a byte every 1.3 seconds of data."""
        tape_file = self.folder / "moment.tap"
        tape_file.write_bytes(tape)
        loaded = self.folder / "moment.bin"
        subprocess.run([ARGS.rom_loader, ARGS.rom, str(tape_file), str(loaded), str(seconds)],
                       capture_output=True, check=False)
        memory = loaded.read_bytes()
        return memory[0:17], memory[17:17 + 6144]

    def test_each_moment_of_the_load_shows_what_the_rom_has_loaded_by_then(self):
        # Every screen byte of this picture is set somewhere, so a byte still zero has not
        # arrived, on the page and in the ROM's memory alike.
        rng = random.Random(9)
        picture = bitmap_file([[True] * 256] * 192)[:62] + bytes(
            rng.randrange(0, 255) for _ in range(6144))
        (self.folder / "bytes.bmp").write_bytes(picture)
        self.act_and_hear(lambda: self.element("picture-file").send_keys(
            str(self.folder / "bytes.bmp")))
        tape, _ = self.download()
        screen = tape[24:24 + 6144]
        self.assertNotIn(0, screen)
        top_line = {256 * line + column for line in range(8) for column in range(32)}
        end = float(self.element("position").get_attribute("max"))

        # The header's pilot tone, the pause after it, the data block's pilot tone, its bytes in
        # each third of the screen, and the end.
        for seconds, border in [(1.0, {2, 5}), (5.5, {7}), (7.0, {2, 5}), (10.0, {1, 6}),
                                (20.0, {1, 6}), (35.0, {1, 6}), (end, {7})]:
            with self.subTest(seconds=seconds):
                shown, shown_border = self.show_moment(seconds)
                header, loaded = self.rom_loaded_by(tape, seconds)
                self.assertEqual(shown_border, border)

                arrived = next((i for i in range(6144) if loaded[i] != screen[i]), 6144)
                drawn = next((i for i in range(6144) if shown[i] != screen[i]), 6144)
                # The ROM stores a byte just after its last edge, which the page shows from
                # that edge on.
                self.assertIn(drawn, [arrived, arrived + 1], "bytes drawn, and loaded by the ROM")
                self.assertTrue(all(shown[i] == 0 for i in range(drawn, 6144)
                                    if i not in top_line), "bytes drawn before they arrive")
                # "Bytes: name" is printed on the top line once the header has loaded.
                name_printed = any(shown[i] for i in top_line if i >= drawn)
                self.assertEqual(name_printed, header != bytes(17) and drawn < 1824)
        self.assertEqual(shown, screen)

    def test_play_and_stop(self):
        self.act_and_hear(lambda: self.element("picture-file").send_keys(ARGS.example))
        play = self.element("play")
        position = self.element("position")
        self.assertGreater(float(position.get_attribute("value")),
                           float(position.get_attribute("max")) - 0.02, "not at the end")

        # From the end, Play starts again from the beginning, and the load moves on.
        play.click()
        self.wait_for(lambda: play.text == "Stop", "the sound to start")
        self.wait_for(lambda: 0.3 < float(position.get_attribute("value")) < 5,
                      "the load to move on from the start")
        play.click()
        self.assertEqual(play.text, "Play")
        stopped_at = position.get_attribute("value")
        self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            requestAnimationFrame(() => requestAnimationFrame(done));""")
        self.assertEqual(position.get_attribute("value"), stopped_at, "it went on after Stop")

        # Play again goes on from where it stopped.
        play.click()
        self.wait_for(lambda: float(position.get_attribute("value")) > float(stopped_at) + 0.3,
                      "the load to go on")
        play.click()

    def test_nothing_is_fetched(self):
        self.browser.get_log("performance")  # what earlier cases requested
        self.browser.get(Path(ARGS.page).resolve().as_uri())
        self.wait_for(lambda: self.element("picture-file").is_enabled(), "the page to start")
        self.choose(ARGS.example)
        self.download()
        requested = []
        for entry in self.browser.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                requested.append(message["params"]["request"]["url"])
        self.assertEqual([url for url in requested if not url.startswith(("file:", "blob:"))], [])
        self.assertIn(Path(ARGS.page).resolve().as_uri(), requested)
        complaints = [entry for entry in self.browser.get_log("browser")
                      if entry["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(complaints, [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ["--page", "--tapemill", "--tapemill-wav", "--tapemill-picture", "--rom-loader",
                   "--machine-screen", "--rom", "--example"]:
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
