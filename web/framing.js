// The picture's framing: the part of it, in its own pixels, that goes on the screen, as
// tapemill-picture's --crop takes it. A frame is { x, y, width, height }, or null for the whole
// picture. These functions make new frames of old ones, say them as an option, and draw them;
// the page keeps the frame in use.

// The largest frame zoom times smaller than a width x height picture, about the centre of frame
// (the whole picture when null), inside the picture; null, the whole picture, at a zoom of 1.
function zoomedFrame(frame, width, height, zoom) {
  if (zoom <= 1) {
    return null;
  }
  const around = frame ?? { x: 0, y: 0, width, height };
  const frameWidth = Math.max(1, Math.round(width / zoom));
  const frameHeight = Math.max(1, Math.round(height / zoom));
  const x = Math.round(around.x + (around.width - frameWidth) / 2);
  const y = Math.round(around.y + (around.height - frameHeight) / 2);
  return keptInside({ x, y, width: frameWidth, height: frameHeight }, width, height);
}

// frame moved by dx and dy of the picture's pixels, as far as it stays inside the picture.
function movedFrame(frame, dx, dy, width, height) {
  if (!frame) {
    return null;
  }
  return keptInside({ ...frame, x: Math.round(frame.x + dx), y: Math.round(frame.y + dy) }, width, height);
}

function keptInside(frame, width, height) {
  const x = Math.min(Math.max(frame.x, 0), width - frame.width);
  const y = Math.min(Math.max(frame.y, 0), height - frame.height);
  return { ...frame, x, y };
}

// The option that crops the picture to frame: none for the whole picture.
function cropOptions(frame) {
  return frame ? [`--crop=${frame.x},${frame.y},${frame.width},${frame.height}`] : [];
}

// Draws picture (an ImageBitmap) whole into canvas, at the largest size that fits 320 x 256,
// with what lies outside frame dimmed and the frame outlined.
function drawFraming(canvas, picture, frame) {
  const scale = Math.min(320 / picture.width, 256 / picture.height);
  canvas.width = Math.max(1, Math.round(picture.width * scale));
  canvas.height = Math.max(1, Math.round(picture.height * scale));
  const context = canvas.getContext("2d");
  context.imageSmoothingQuality = "high";
  context.drawImage(picture, 0, 0, canvas.width, canvas.height);
  if (!frame) {
    return;
  }
  const [x, y, w, h] = [frame.x, frame.y, frame.width, frame.height].map((v) => v * scale);
  context.fillStyle = "rgb(16 16 20 / 65%)";
  context.beginPath();
  context.rect(0, 0, canvas.width, canvas.height);
  context.rect(x, y, w, h);
  context.fill("evenodd");
  context.strokeStyle = "#ffb000";
  context.lineWidth = 2;
  context.strokeRect(x + 1, y + 1, Math.max(w - 2, 0), Math.max(h - 2, 0));
}
