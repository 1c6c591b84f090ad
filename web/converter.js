// The converter page. It prepares nothing of the conversion itself: the picture goes, exactly as
// the user gave it, to tapemill-picture's own main, built as WebAssembly (createTapemill), run on
// files in memory with the arguments the page's controls stand for, and the page shows that
// command line; a BMP of the one shape tapemill reads goes to tapemill's own main, as it is.
// Only a picture that the program does not read but the browser shows (WebP, AVIF) is handed
// over as a PNG of what the browser decoded. The tape's sound is tapemill-wav's run in the same
// WebAssembly. The preview is drawn back from the tape's bytes, at any moment of its loading:
// what has been heard of the tape by then is the C++'s own answer, from the edges of the very
// sound played.

const page = {
  pictureFile: document.getElementById("picture-file"),
  dropZone: document.getElementById("drop-zone"),
  pictureMessage: document.getElementById("picture-message"),
  shaping: document.getElementById("shaping"),
  shapingNote: document.getElementById("shaping-note"),
  monoChoices: document.getElementById("mono-choices"),
  brightChoice: document.getElementById("bright-choice"),
  tones: ["brightness", "contrast", "saturation", "gamma"].map((id) => document.getElementById(id)),
  neutralTones: document.getElementById("neutral-tones"),
  framingFigure: document.getElementById("framing-figure"),
  framing: document.getElementById("framing"),
  zoom: document.getElementById("zoom"),
  zoomValue: document.getElementById("zoom-value"),
  wholePicture: document.getElementById("whole-picture"),
  threshold: document.getElementById("threshold"),
  thresholdValue: document.getElementById("threshold-value"),
  invert: document.getElementById("invert"),
  screenName: document.getElementById("screen-name"),
  tapeMessage: document.getElementById("tape-message"),
  download: document.getElementById("download"),
  downloadSound: document.getElementById("download-sound"),
  downloadScreen: document.getElementById("download-screen"),
  command: document.getElementById("command"),
  program: document.getElementById("program"),
  codeFile: document.getElementById("code-file"),
  codeMessage: document.getElementById("code-message"),
  gameFile: document.getElementById("game-file"),
  gameMessage: document.getElementById("game-message"),
  loadAddress: document.getElementById("load-address"),
  runAddress: document.getElementById("run-address"),
  loader: document.getElementById("loader"),
  speedChoice: document.getElementById("speed-choice"),
  reveal: document.getElementById("reveal"),
  progress: document.getElementById("progress"),
  border: document.getElementById("border"),
  forgetCode: document.getElementById("forget-code"),
  preview: document.getElementById("preview"),
  play: document.getElementById("play"),
  position: document.getElementById("position"),
  positionValue: document.getElementById("position-value"),
  console: document.getElementById("console"),
};

// The picture in hand: its name and bytes as the program gets them, and which program that is.
let picture = null;
// The picture in hand as the browser shows it, when it can (an ImageBitmap), with the frame
// chosen on it (framing.js), and the drag that moves the frame: where it began, and the frame
// then.
const framing = { shown: null, frame: null, drag: null };
// The user's program for a game's tape, if one is chosen: its name and bytes, and whether it is
// a game's own tape (game) or code to load at an address.
let code = null;
const gameHint = page.gameMessage.textContent;
// Each conversion takes a number; only the latest one's result is shown.
let latestConversion = 0;
// The tape on show, with its sound and the program that made them, which places moments in it.
let shown = null;
// What plays the sound: the browser's audio, made at the first Play, and the playing source.
const player = { context: null, source: null, from: 0, startedAt: 0 };

// --- Reading a picture ---

// True for a file tapemill reads as it is meant: a bottom-up 256 x 192 one-bit BMP whose pixels
// start at offset 62.
function isTapemillBitmap(bytes) {
  if (bytes.length < 6206 || bytes[0] !== 0x42 || bytes[1] !== 0x4d) {
    return false;
  }
  const header = new DataView(bytes.buffer, bytes.byteOffset, 62);
  return (
    header.getUint32(10, true) === 62 &&
    header.getUint32(14, true) === 40 &&
    header.getInt32(18, true) === 256 &&
    header.getInt32(22, true) === 192 &&
    header.getUint16(26, true) === 1 &&
    header.getUint16(28, true) === 1 &&
    header.getUint32(30, true) === 0
  );
}

// True for the pictures and screens tapemill-picture reads itself, by their first bytes or,
// for the kinds that have no mark of their own, their names.
function pictureProgramReads(bytes, name) {
  const starts = (...mark) => mark.every((byte, i) => bytes[i] === byte);
  return (
    starts(0x89, 0x50, 0x4e, 0x47) || // PNG
    starts(0xff, 0xd8, 0xff) || // JPEG
    starts(0x47, 0x49, 0x46, 0x38) || // GIF
    starts(0x42, 0x4d) || // BMP
    (bytes[0] === 0x50 && bytes[1] >= 0x31 && bytes[1] <= 0x36) || // PNM, P1 to P6
    /\.(tga|scr|tap|tzx|sna|z80)$/i.test(name)
  );
}

// A PNG of what the browser shows of file, for the pictures only the browser reads.
async function browserPng(file) {
  const image = await createImageBitmap(file);
  const canvas = new OffscreenCanvas(image.width, image.height);
  canvas.getContext("2d").drawImage(image, 0, 0);
  const png = await canvas.convertToBlob({ type: "image/png" });
  return new Uint8Array(await png.arrayBuffer());
}

// The picture named file, as the program it goes to takes it, or a message saying why there is
// none; the picture in hand stays.
async function readPicture(file) {
  if (file.size === 0) {
    return { problem: `${file.name} is empty: there is no picture in it.` };
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  const name = fileName(file.name);
  if (isTapemillBitmap(bytes)) {
    return { name, bytes, program: "tapemill", asItIs: true };
  }
  if (pictureProgramReads(bytes, name)) {
    const asItIs = /\.(scr|tap|tzx|sna|z80)$/i.test(name);
    return { name, bytes, program: "tapemill-picture", asItIs };
  }
  try {
    const png = await browserPng(file);
    return { name: `${name.replace(/\.[^.]*$/, "")}.png`, bytes: png, program: "tapemill-picture" };
  } catch {
    const problem = `${file.name} could not be read as a picture.`;
    return { problem: `${problem} Try a PNG, JPEG, GIF, BMP or WebP file.` };
  }
}

function chosen(name) {
  return document.querySelector(`input[name="${name}"]:checked`).value;
}

// The options the controls stand for, as tapemill-picture takes them: only those that differ
// from its defaults, which are the controls' starting settings.
function pictureOptions() {
  const options = [...cropOptions(framing.frame)];
  for (const tone of page.tones) {
    if (tone.value !== tone.defaultValue) {
      options.push(`--${tone.id}=${tone.value}`);
    }
  }
  const defaults = { fit: "contain", dither: "refined", bright: "auto" };
  for (const [name, standard] of Object.entries(defaults)) {
    if (chosen(name) !== standard && !(name === "bright" && chosen("colours") === "mono")) {
      options.push(`--${name}=${chosen(name)}`);
    }
  }
  if (chosen("colours") === "mono") {
    options.push("--mono");
    if (page.threshold.value !== "128") {
      options.push(`--threshold=${page.threshold.value}`);
    }
    if (page.invert.checked) {
      options.push("--invert");
    }
  }
  return options;
}

// The loader's options, for a tape that is to start with one, the code read as codeName.
function loaderOptions(codeName) {
  const options = [];
  if (code?.game) {
    options.push(`--game=${codeName}`);
  } else if (code) {
    options.push(`--code=${codeName}`, `--at=${page.loadAddress.value.trim()}`);
    if (page.runAddress.value.trim() !== "") {
      options.push(`--run=${page.runAddress.value.trim()}`);
    }
  } else if (page.loader.checked && !ownLoader()) {
    options.push("--loader");
  }
  if (chosen("speed") !== "rom") {
    options.push(`--speed=${chosen("speed")}`);
  }
  if (page.reveal.value !== "") {
    options.push(`--reveal=${page.reveal.value}`);
  }
  if (page.progress.checked) {
    options.push("--progress");
  }
  if (options.length > 0 && page.border.value !== "") {
    options.push(`--border=${page.border.value}`);
  }
  return options;
}

// A command line as a shell takes it: each word that needs it in single quotes.
function commandLine(words) {
  return words
    .map((word) => (/^[\w.,:=+\/-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`))
    .join(" ");
}

// --- Running tapemill ---

// A name the browser may give a file: the characters file systems refuse become "_".
function fileName(name) {
  return name.replace(/[\/\\:*?"<>|\u0000-\u001f]/g, "_");
}

// Runs programName's main (tapemill or tapemill-picture) with args on files in memory, inputs
// the files it reads, each a name and bytes, in a fresh instance of the compiled WebAssembly, as
// each command runs in a fresh process; every line it prints goes to printLine as it comes.
// Resolves to its exit status, the file it wrote as output, if any, and the program, which keeps
// its files.
async function runProgram(tapemillModule, programName, args, inputs, output, printLine) {
  const program = await createTapemill({
    thisProgram: programName,
    print: printLine,
    printErr: printLine,
    instantiateWasm(imports, receiveInstance) {
      const instance = new WebAssembly.Instance(tapemillModule, imports);
      receiveInstance(instance, tapemillModule);
      return instance.exports;
    },
  });
  for (const input of inputs) {
    program.FS.writeFile(input.name, input.bytes);
  }
  const status = program.callMain(args);
  const written = program.FS.analyzePath(output).exists ? program.FS.readFile(output) : null;
  return { status, output: written, program };
}

// Runs `tapemill-wav TAPE SOUND` in program, on the tape tapemill left there. Returns the sound,
// or null when it ended the program, having said why.
function runTapemillWav(program, tapeName, soundName) {
  try {
    program.ccall("tapemill_wav", "number", ["string", "string"], [tapeName, soundName]);
  } catch {
    return null;
  }
  return program.FS.readFile(soundName);
}

// The screen the tape holds, as program finds it in the tape: its 6912 bytes, and the first
// header's type and name, as the ROM prints them; null for none.
function tapeScreen(program, tape) {
  const at = program._malloc(tape.length + 65536 + 11);
  try {
    program.HEAPU8.set(tape, at);
    const memory = at + tape.length;
    const named = memory + 65536;
    const args = [at, tape.length, memory, named];
    if (!program.ccall("tapemill_screen", "number", ["number", "number", "number", "number"], args)) {
      return null;
    }
    const bytes = program.HEAPU8;
    return {
      screen: bytes.slice(memory + 16384, memory + 16384 + 6912),
      type: bytes[named],
      name: bytes.slice(named + 1, named + 11),
    };
  } finally {
    program._free(at);
  }
}

// --- Showing the result ---

// The Spectrum's eight colours, normal then bright, as the canvas's 32-bit pixels (red in the
// lowest byte, as the bytes of an ImageData lie in memory).
const colours = [
  0x000000, 0xd70000, 0x0000d7, 0xd700d7, 0x00d700, 0xd7d700, 0x00d7d7, 0xd7d7d7,
  0x000000, 0xff0000, 0x0000ff, 0xff00ff, 0x00ff00, 0xffff00, 0x00ffff, 0xffffff,
].map((bgr) => (0xff000000 | bgr) >>> 0);
const border = 32;

// Draws a Spectrum's screen from its memory: the display file (6144 bytes, in the Spectrum's
// screen memory order) in the colours of the attributes (768 bytes) after it, inside a border
// whose colour borderColour gives for each row of the picture, from the top.
function drawSpectrum(memory, borderColour) {
  const context = page.preview.getContext("2d");
  const image = context.createImageData(256 + 2 * border, 192 + 2 * border);
  const pixels = new Uint32Array(image.data.buffer);
  for (let row = 0; row < image.height; row++) {
    pixels.fill(colours[borderColour(row)], row * image.width, (row + 1) * image.width);
  }
  for (let y = 0; y < 192; y++) {
    for (let x = 0; x < 256; x++) {
      const offset = 2048 * (y >> 6) + 256 * (y & 7) + 32 * ((y >> 3) & 7) + (x >> 3);
      const ink = memory[offset] & (0x80 >> (x & 7));
      const attribute = memory[6144 + 32 * (y >> 3) + (x >> 3)];
      const bright = attribute & 0x40 ? 8 : 0;
      const colour = ink ? attribute & 7 : (attribute >> 3) & 7;
      pixels[(border + y) * image.width + border + x] = colours[bright + colour];
    }
  }
  context.putImageData(image, 0, 0);
}

// Screen memory as LOAD "" SCREEN$ leaves it before the screen arrives: no INK, and every
// attribute black INK on white PAPER.
function blankScreen() {
  return new Uint8Array(6912).fill(0x38, 6144);
}

// Shows the preview at the largest whole number of screen pixels to each Spectrum pixel that
// fits, so that every pixel stays sharp, on a phone's dense screen too. Only where not even one
// fits does the browser shrink it.
function scalePreview() {
  const section = page.preview.closest("section");
  const style = getComputedStyle(section);
  const width = section.clientWidth - parseFloat(style.paddingLeft) * 2;
  // Beside the picture being framed, the screen takes half the room.
  const room = page.framingFigure.hidden ? width : (width - 16) / 2;
  const scale = Math.max(1, Math.floor((room * devicePixelRatio) / page.preview.width));
  page.preview.style.width = `${(page.preview.width * scale) / devicePixelRatio}px`;
}

// Offers bytes for download as name through link, or withdraws link when there are none.
function offer(link, bytes, name, type) {
  URL.revokeObjectURL(link.href);
  if (!bytes) {
    link.hidden = true;
    link.removeAttribute("href");
    return;
  }
  link.href = URL.createObjectURL(new Blob([bytes], { type }));
  link.download = name;
  link.textContent = `Download ${name}`;
  link.hidden = false;
}

function say(element, text, problem = false) {
  element.textContent = text;
  element.classList.toggle("problem", problem);
}

// --- Playing the tape ---

// The border colour by what the loader hears: red and cyan through a pilot tone, blue and yellow
// through the bytes, each edge swapping the two; white while it waits in a pause.
const borderColours = [
  [7, 7],
  [2, 5],
  [1, 6],
];

// The Spectrum's picture is drawn one line each 224 T-states of its 3.5 MHz clock; the top row
// of the preview's border is line 32 of the 312 a frame takes.
const lineSeconds = 224 / 3500000;

// The Spectrum's screen at sample of the tape on show, as its loader has put the bytes over
// start, the screen as the load found it; whether the ROM has printed the first header's name
// by then; and the piece of sound playing.
function loadedScreen(sample, start) {
  const { program, tape } = shown;
  const at = program._malloc(tape.length + 65536);
  try {
    program.HEAPU8.set(tape, at);
    const memory = at + tape.length;
    program.HEAPU8.set(start, memory + 16384);
    const args = [at, tape.length, sample, memory];
    const moment = program.ccall("tapemill_moment", "number", ["number", "number", "number", "number"], args);
    const screen = program.HEAPU8.slice(memory + 16384, memory + 16384 + 6912);
    return { screen, named: (moment & 4) !== 0, piece: moment & 3 };
  } finally {
    program._free(at);
  }
}

// What the Spectrum shows of the tape on show at sample: the screen loaded over a blank one, or
// over the ROM's name once it has printed it.
function momentInTape(sample) {
  const moment = loadedScreen(sample, blankScreen());
  return moment.named ? loadedScreen(sample, shown.named) : moment;
}

// The ROM's character set differs from ASCII at three codes.
function romCharacter(code) {
  const differing = { 0x5e: "↑", 0x60: "£", 0x7f: "©" };
  return differing[code] ?? (code >= 0x20 && code < 0x7f ? String.fromCharCode(code) : "?");
}

// The ROM prints what it found on the top line of the screen, in 8 x 8 cells, and the screen
// then loads over it.
function printTopLine(memory, text) {
  const context = new OffscreenCanvas(256, 8).getContext("2d", { willReadFrequently: true });
  context.font = "bold 8px monospace";
  context.textBaseline = "top";
  [...text].forEach((character, column) => context.fillText(character, 8 * column, 0));
  const alpha = context.getImageData(0, 0, 256, 8).data;
  for (let y = 0; y < 8; y++) {
    for (let x = 0; x < 256; x++) {
      if (alpha[4 * (256 * y + x) + 3] >= 100) {
        memory[256 * y + (x >> 3)] |= 0x80 >> (x & 7);
      }
    }
  }
}

// Draws the Spectrum as it is seconds into the tape's sound: the first header's name once that
// block is heard, every screen byte in its place once it is, in the loader's order (a packed
// screen whole, once its block is), and the border striped by the sound's own level, line by
// line, through every block, the code's too.
function drawLoadAt(seconds) {
  const { samples, rate } = shown;
  const { screen, piece } = momentInTape(Math.round(seconds * rate));
  drawSpectrum(screen, (row) => {
    const sample = Math.round((seconds + (32 + row) * lineSeconds) * rate);
    const high = sample < samples.length && samples[sample] >= 0x80;
    return borderColours[piece][high ? 1 : 0];
  });
}

function duration() {
  return shown.samples.length / shown.rate;
}

// Shows the moment seconds into the load, on the slider and on the screen.
function showMoment(seconds) {
  page.position.value = seconds;
  page.positionValue.value = `${seconds.toFixed(1)} / ${duration().toFixed(1)} s`;
  drawLoadAt(seconds);
}

// The load is drawn as the sound reaches the speakers, which is the audio clock's time less the
// output's latency.
function animate() {
  if (player.source) {
    const { context, from, startedAt } = player;
    const seconds = from + context.currentTime - (context.outputLatency || 0) - startedAt;
    showMoment(Math.min(Math.max(seconds, from), duration()));
    requestAnimationFrame(animate);
  }
}

function stopPlaying() {
  const source = player.source;
  player.source = null;
  source?.stop();
  page.play.textContent = "Play";
}

// Plays the sound from the slider's moment, or from the start once it is at the end, and draws
// the load in step with the browser's own audio clock.
async function play() {
  const playing = shown;
  player.context ??= new AudioContext();
  await player.context.resume();
  playing.audio ??= await player.context.decodeAudioData(playing.sound.slice().buffer);
  if (shown !== playing || player.source) {
    return;
  }
  const from = Number(page.position.value) < duration() - 0.05 ? Number(page.position.value) : 0;
  const source = player.context.createBufferSource();
  source.buffer = playing.audio;
  source.connect(player.context.destination);
  source.onended = () => player.source === source && stopPlaying();
  source.start(0, from);
  Object.assign(player, { source, from, startedAt: player.context.currentTime });
  page.play.textContent = "Stop";
  requestAnimationFrame(animate);
}

// Puts a new tape on show as it looks once loaded, with nothing to play until its sound comes.
// With no tape, the border and blank paper.
function showTape(found) {
  stopPlaying();
  shown = null;
  page.play.disabled = page.position.disabled = true;
  page.positionValue.value = "";
  drawSpectrum(found ? found.screen : blankScreen(), () => 7);
}

// Gives the tape on show, whose screen is found, its sound, made by program, and shows the end
// of the load.
function showSound(tape, found, sound, program) {
  const rate = new DataView(sound.buffer, sound.byteOffset).getUint32(24, true);
  const named = blankScreen();
  const kind = found.type === 0 ? "Program" : "Bytes";
  printTopLine(named, `${kind}: ${Array.from(found.name, romCharacter).join("")}`);
  shown = { tape, sound, samples: sound.subarray(44), rate, program, named, audio: null };
  page.play.disabled = page.position.disabled = false;
  page.position.max = duration();
  showMoment(duration());
}

// --- The conversion, after every change ---

// Converts the picture in hand with the settings on the page, and shows the result. The time
// from started (when the user acted) until the tape is offered is measured as "tapemill
// conversion", for the browser's performance tools.
async function convert(started = performance.now()) {
  if (!picture) {
    return;
  }
  const conversion = ++latestConversion;
  const screenName = page.screenName.value;
  const baseName = fileName(screenName.trim()) || "screen";
  const picturing = picture.program === "tapemill-picture";
  // A TAP image holds the ROM's timings only: a turbo tape is a TZX image.
  const tapeName = `${baseName}.${picturing && chosen("speed") !== "rom" ? "tzx" : "tap"}`;
  // The code keeps its own name, unless the picture or the tape has it.
  const codeName =
    code && [picture.name, tapeName].includes(code.name) ? `code-${code.name}` : code?.name;
  const options = [
    ...(picturing && !picture.asItIs ? pictureOptions() : []),
    ...(picturing ? loaderOptions(codeName) : []),
  ];
  const args = [...options, picture.name, tapeName, ...(screenName !== "" ? [screenName] : [])];
  const inputs = code && picturing ? [picture, { name: codeName, bytes: code.bytes }] : [picture];
  page.command.textContent = commandLine([picture.program, ...args]);

  const lines = [];
  const showLine = (line) => {
    lines.push(line);
    if (conversion === latestConversion) {
      page.console.textContent = lines.join("\n");
    }
  };
  const result = await runProgram(tapemill, picture.program, args, inputs, tapeName, showLine);
  if (conversion !== latestConversion) {
    return;
  }

  page.console.textContent = lines.join("\n");
  if (code?.game) {
    showGameFound(lines);
  }
  const tape = result.status === 0 ? result.output : null;
  const found = tape && tapeScreen(result.program, tape);
  showTape(found);
  offer(page.download, tape, tapeName, "application/octet-stream");
  offer(page.downloadScreen, found?.screen, `${baseName}.scr`, "application/octet-stream");
  offer(page.downloadSound, null);
  if (tape) {
    say(page.tapeMessage, `${tapeName} is ready: ${tape.length} bytes.`);
  } else {
    say(page.tapeMessage, `No tape this time: ${picture.program} says why below.`, true);
  }
  performance.measure("tapemill conversion", { start: started });

  // The sound takes longer to make than the tape, so it follows once the tape is on show, and
  // only for a change that stands a fifth of a second: a slider's or a drag's run of changes
  // makes one sound at its end, which never holds up the next change's screen.
  await new Promise((resolve) => setTimeout(resolve, 200));
  if (!tape || conversion !== latestConversion) {
    return;
  }
  const soundStarted = performance.now();
  const soundName = `${baseName}.wav`;
  const sound = runTapemillWav(result.program, tapeName, soundName);
  page.console.textContent = lines.join("\n");
  if (sound && found) {
    showSound(tape, found, sound, result.program);
    offer(page.downloadSound, sound, soundName, "audio/wav");
  }
  performance.measure("tapemill sound", { start: soundStarted });
}

// What the program found in the game's file, as it printed it: a tape's each block of code and
// where the game starts, or where its Spectrum started it, the machine it took and how far into
// each tape; a snapshot's machine and where it stopped; or why it refused the file.
function showGameFound(lines) {
  const found = lines.filter((line) =>
    /^(Code: |Starts at |A 48K Spectrum|The game starts |BASIC waits |Machine taken|Its tape stops|Game |Snapshot |Not a game|Damaged tape|tapemill's tape)/
      .test(line));
  page.gameMessage.textContent = `${code.fileName}: ${found.join("; ")}`;
}

// The controls that mean something for the picture in hand and the colours chosen.
function enableControls() {
  page.shaping.disabled = Boolean(picture?.asItIs);
  page.program.disabled = picture?.program === "tapemill";
  const mono = chosen("colours") === "mono";
  page.monoChoices.disabled = !mono;
  page.brightChoice.disabled = mono;
  page.loader.disabled = ownLoader();
  page.loadAddress.disabled = Boolean(code?.game);
  page.runAddress.disabled = Boolean(code?.game);
}

// Whether the tape loads by tapemill's own loader, which a turbo speed, an order and the bar
// each take: then a BASIC loader goes without saying.
function ownLoader() {
  return (
    chosen("speed") !== "rom" || page.reveal.value !== "" || page.progress.checked ||
    Boolean(code?.game)
  );
}

// --- Framing the picture ---

// Shows taken as the browser decodes the very bytes the program gets, whole, for framing; a
// picture the browser cannot show (TGA, PNM) or one taken as it is has none.
async function showFraming(taken) {
  framing.shown?.close();
  framing.shown = null;
  framing.frame = null;
  page.zoom.value = 1;
  if (taken.program === "tapemill-picture" && !taken.asItIs) {
    framing.shown = await createImageBitmap(new Blob([taken.bytes])).catch(() => null);
  }
  page.framingFigure.hidden = !framing.shown;
  redrawFraming();
  scalePreview();
}

function redrawFraming() {
  page.zoomValue.value = `${Number(page.zoom.value).toFixed(1)}×`;
  if (framing.shown) {
    drawFraming(page.framing, framing.shown, framing.frame);
  }
}

// A frame of the user's: drawn at once, and converted as soon as the moves already waiting
// have been taken, so that the moves of a drag that come while a conversion runs make one
// conversion, of the latest frame, not one each.
let conversionAsked = false;
function reframe(frame) {
  framing.frame = frame;
  redrawFraming();
  if (!conversionAsked) {
    conversionAsked = true;
    const started = performance.now();
    setTimeout(() => {
      conversionAsked = false;
      convert(started);
    });
  }
}

function zoomTo(zoom) {
  page.zoom.value = Math.min(Math.max(zoom, 1), 8);
  const { width, height } = framing.shown;
  reframe(zoomedFrame(framing.frame, width, height, Number(page.zoom.value)));
}

// Moves the frame the drag began with by as far as the pointer has gone, in the picture's pixels.
function dragFrame(event) {
  const { x, y, frame } = framing.drag;
  const { width, height } = framing.shown;
  const perPixel = width / page.framing.clientWidth;
  reframe(movedFrame(frame, (event.clientX - x) * perPixel, (event.clientY - y) * perPixel, width, height));
}

async function takePicture(file) {
  if (!file) {
    return;
  }
  const started = performance.now();
  const taken = await readPicture(file);
  if (taken.problem) {
    say(page.pictureMessage, taken.problem, true);
    return;
  }
  picture = taken;
  await showFraming(picture);
  enableControls();
  if (picture.program === "tapemill") {
    say(page.pictureMessage, `${file.name}: a 256 × 192 one-bit BMP, taken exactly as it is.`);
    page.shapingNote.textContent =
      "This BMP already has tapemill's own shape, so it goes to tapemill untouched.";
  } else if (picture.asItIs) {
    say(page.pictureMessage, `${file.name}: a Spectrum screen, taken exactly as it is.`);
    page.shapingNote.textContent = "A screen is taken as it is: there is nothing to convert.";
  } else {
    say(page.pictureMessage, `${file.name}: a picture for tapemill-picture.`);
    page.shapingNote.textContent = "";
  }
  await convert(started);
}

// --- Starting up ---

showTape(null);
scalePreview();
window.addEventListener("resize", scalePreview);

// The programs' WebAssembly, which the page holds in base64, compiled once. The browser makes
// code fast as it first runs it: a first conversion, of a blank picture, and its sound, while
// the page starts spare the user's first picture that wait.
async function compileTapemill() {
  const text = atob(document.getElementById("tapemill-wasm").textContent.trim());
  const bytes = Uint8Array.from(text, (character) => character.charCodeAt(0));
  const tapemillModule = await WebAssembly.compile(bytes);
  const canvas = new OffscreenCanvas(256, 192);
  const context = canvas.getContext("2d");
  context.fillStyle = "#fff";
  context.fillRect(0, 0, 256, 192);
  const blank = {
    name: "blank.png",
    bytes: new Uint8Array(await (await canvas.convertToBlob({ type: "image/png" })).arrayBuffer()),
  };
  const quiet = () => {};
  const args = ["blank.png", "blank.tap"];
  const { program } = await runProgram(tapemillModule, "tapemill-picture", args, [blank], "blank.tap", quiet);
  runTapemillWav(program, "blank.tap", "blank.wav");
  return tapemillModule;
}

const tapemill = await compileTapemill().catch((error) => {
  say(page.pictureMessage, `This browser cannot run tapemill: ${error.message}`, true);
  throw error;
});

page.pictureFile.addEventListener("change", () => takePicture(page.pictureFile.files[0]));
// A picture dropped anywhere on the page is taken, rather than opened by the browser in its
// place, which would lose the page.
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  page.dropZone.classList.add("dragging");
});
document.addEventListener("dragleave", () => page.dropZone.classList.remove("dragging"));
document.addEventListener("drop", (event) => {
  event.preventDefault();
  page.dropZone.classList.remove("dragging");
  takePicture(event.dataTransfer.files[0]);
});
for (const tone of page.tones) {
  tone.addEventListener("input", () => {
    document.getElementById(`${tone.id}-value`).value = tone.value;
    convert();
  });
}
page.neutralTones.addEventListener("click", () => {
  for (const tone of page.tones) {
    tone.value = tone.defaultValue;
    document.getElementById(`${tone.id}-value`).value = tone.value;
  }
  convert();
});
page.zoom.addEventListener("input", () => zoomTo(Number(page.zoom.value)));
page.wholePicture.addEventListener("click", () => zoomTo(1));
page.framing.addEventListener("wheel", (event) => {
  event.preventDefault();
  zoomTo(Number(page.zoom.value) * (event.deltaY < 0 ? 1.1 : 1 / 1.1));
});
page.framing.addEventListener("pointerdown", (event) => {
  if (framing.frame) {
    page.framing.setPointerCapture(event.pointerId);
    framing.drag = { x: event.clientX, y: event.clientY, frame: framing.frame };
  }
});
page.framing.addEventListener("pointermove", (event) => framing.drag && dragFrame(event));
page.framing.addEventListener("pointerup", () => {
  framing.drag = null;
});
page.framing.addEventListener("keydown", (event) => {
  const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  if (steps[event.key] && framing.frame) {
    event.preventDefault();
    const step = Math.max(1, Math.round(framing.frame.width / 20));
    const { width, height } = framing.shown;
    const [dx, dy] = steps[event.key];
    reframe(movedFrame(framing.frame, dx * step, dy * step, width, height));
  }
});
page.threshold.addEventListener("input", () => {
  page.thresholdValue.value = page.threshold.value;
  convert();
});
page.shaping.addEventListener("change", () => {
  enableControls();
  convert();
});
page.screenName.addEventListener("input", () => convert());

// Takes the program's file from input, as code to load at an address or as a game's own tape
// (game), in place of any other.
async function takeProgram(input, game) {
  const file = input.files[0];
  if (!file) {
    return;
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  code = { name: fileName(file.name), fileName: file.name, bytes, game };
  (game ? page.codeFile : page.gameFile).value = "";
  page.gameMessage.textContent = gameHint;
  page.codeMessage.textContent = game
    ? ""
    : `${file.name}: ${bytes.length} bytes, loaded after the screen.`;
  page.forgetCode.hidden = false;
  enableControls();
  convert();
}

function forgetProgram() {
  code = null;
  page.codeFile.value = "";
  page.gameFile.value = "";
  page.codeMessage.textContent = "";
  page.gameMessage.textContent = gameHint;
  page.forgetCode.hidden = true;
  enableControls();
}

page.codeFile.addEventListener("change", () => takeProgram(page.codeFile, false));
page.gameFile.addEventListener("change", () => takeProgram(page.gameFile, true));
page.forgetCode.addEventListener("click", () => {
  forgetProgram();
  convert();
});
for (const control of [page.loadAddress, page.runAddress]) {
  control.addEventListener("input", () => code && convert());
}
page.loader.addEventListener("change", () => convert());
for (const control of [page.speedChoice, page.reveal, page.progress]) {
  control.addEventListener("change", () => {
    enableControls();
    convert();
  });
}
page.border.addEventListener("change", () => convert());
page.play.addEventListener("click", () => (player.source ? stopPlaying() : play()));
page.position.addEventListener("input", () => {
  stopPlaying();
  showMoment(Number(page.position.value));
});

page.pictureFile.disabled = false;
