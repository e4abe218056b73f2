// The server's API: JSON in and out; every change carries the page's token in a header.
const token = document.querySelector('meta[name="qv-token"]').content;

export function status(text, error = false) {
  const s = document.getElementById('status');
  s.textContent = text;
  s.classList.toggle('error', error);
}

async function answer(res) {
  const body = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(body.error || `${res.status} ${res.statusText}`);
  return body;
}

export async function get(path) {
  return answer(await fetch(path, { cache: 'no-store' }));
}

export async function post(path, body = {}) {
  return answer(await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-QV-Token': token },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  }));
}

// An upload with its progress (fetch reports none).
export function upload(path, file, onProgress) {
  return new Promise((resolve, reject) => {
    const x = new XMLHttpRequest();
    x.open('POST', path);
    x.setRequestHeader('X-QV-Token', token);
    x.setRequestHeader('Content-Type', 'application/octet-stream');
    x.upload.onprogress = (e) => e.lengthComputable && onProgress(e.loaded / e.total);
    x.onload = () => {
      let body = {};
      try { body = JSON.parse(x.responseText); } catch { /* not JSON */ }
      if (x.status >= 200 && x.status < 300) resolve(body);
      else reject(new Error(body.error || `${x.status}`));
    };
    x.onerror = () => reject(new Error('the upload failed'));
    x.send(file);
  });
}

// One event stream for everything that changes live.
const listeners = new Set();
export function onLive(f) { listeners.add(f); }
const events = new EventSource('/api/events');
events.onmessage = (e) => {
  const live = JSON.parse(e.data);
  for (const f of listeners) f(live);
};

// Bytes of an overview: per column maximum, minimum and RMS as signed 8-bit values.
export function decodeOverview(b64) {
  const s = atob(b64);
  const v = new Int8Array(s.length);
  for (let i = 0; i < s.length; i++) v[i] = s.charCodeAt(i) << 24 >> 24;
  return v;
}

// Draws columns of an overview into a box of a canvas: silence leaves a column empty.
export function drawOverview(ctx, cols, x, y, w, h, colour = '#5caaec', rmsColour = '#bee2ff') {
  const mid = y + h / 2, half = h / 2;
  const n = Math.min(w, cols.length / 3);
  for (let i = 0; i < n; i++) {
    const max = cols[3 * i], min = cols[3 * i + 1], rms = cols[3 * i + 2];
    if (max === 0 && min === 0) continue;
    const top = Math.floor(mid - (max / 127) * half), bottom = Math.max(Math.floor(mid - (min / 127) * half), top + 1);
    ctx.fillStyle = colour;
    ctx.fillRect(x + i, top, 1, bottom - top);
    const r = Math.min(rms, max, -min);
    if (r > 0) {
      const rt = Math.floor(mid - (r / 127) * half), rb = Math.floor(mid + (r / 127) * half);
      ctx.fillStyle = rmsColour;
      ctx.fillRect(x + i, rt, 1, Math.max(rb - rt, 1));
    }
  }
}

export function timecode(samples, rate, fps) {
  const frames = Math.floor(samples * fps / rate);
  const f = frames % fps, s = Math.floor(frames / fps);
  const p = (n) => String(n).padStart(2, '0');
  return `${p(Math.floor(s / 3600))}:${p(Math.floor(s / 60) % 60)}:${p(s % 60)}:${p(f)}`;
}

