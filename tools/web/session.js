// Session: a session file of the card folder (or an uploaded one) on a zoomable timeline, with
// volume, pan and mute per track and the fades of each segment; saved back into the folder.
import { get, post, status, decodeOverview, drawOverview, timecode } from './api.js';

const kRuler = 28, kLane = 48, kLabel = 70;
export const state = { doc: null, resolved: null, file: '', selected: null, locator: 0 };
const peaks = new Map(); // "stamp from to width" -> columns
const listeners = new Set();
export function onSession(f) { listeners.add(f); }

function view() {
  const c = document.getElementById('timeline');
  const end = Math.max(state.resolved?.end || 1, 1);
  const zoom = Number(document.getElementById('session-zoom').value);
  const span = end / zoom;
  const from = Math.round((end - span) * Number(document.getElementById('session-scroll').value) / 1000);
  return { from, to: from + span, x0: kLabel, w: c.width - kLabel - 4 };
}
const xOf = (v, s) => v.x0 + (s - v.from) * v.w / (v.to - v.from);

async function columns(stamp, from, to, width) {
  const key = `${stamp} ${from} ${to} ${width}`;
  if (!peaks.has(key)) {
    const r = await get(`/api/peaks?stamp=${stamp}&from=${from}&to=${to}&width=${width}`);
    peaks.set(key, decodeOverview(r.data));
  }
  return peaks.get(key);
}

export async function draw() {
  const c = document.getElementById('timeline');
  const ctx = c.getContext('2d');
  ctx.fillStyle = '#181a20';
  ctx.fillRect(0, 0, c.width, c.height);
  const r = state.resolved;
  if (!r) return;
  const v = view();
  ctx.font = '10px "DejaVu Sans"';
  ctx.fillStyle = '#e6e8ee';
  const stepSec = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600].find((s) => s * r.sample_rate * v.w / (v.to - v.from) >= 110) || 1200;
  const step = stepSec * r.sample_rate;
  for (let t = Math.ceil(v.from / step) * step; t <= v.to; t += step) {
    const x = Math.round(xOf(v, t));
    ctx.fillRect(x, kRuler - 10, 1, 10);
    ctx.fillText(timecode(t, r.sample_rate, r.frame_rate), x + 3, kRuler - 12);
  }
  if (r.record) {
    ctx.fillStyle = '#c82828';
    ctx.fillRect(xOf(v, r.record[0]), kRuler - 4, xOf(v, r.record[1]) - xOf(v, r.record[0]), 4);
  }
  for (let n = 1; n <= 8; n++) {
    const y = kRuler + (n - 1) * kLane;
    ctx.fillStyle = '#262932';
    ctx.fillRect(v.x0, y, v.w, kLane - 4);
    const t = r.tracks.find((k) => k.track === n);
    ctx.fillStyle = t?.mute ? '#808080' : '#e6e8ee';
    ctx.font = '12px "DejaVu Sans"';
    ctx.fillText(`Track ${n}`, 6, y + 18);
    if (!t) continue;
    for (const [j, g] of t.segments.entries()) {
      const a = Math.max(Math.round(xOf(v, g.start)), v.x0), b = Math.min(Math.round(xOf(v, g.start + g.length)), v.x0 + v.w);
      if (b <= a) continue;
      const sel = state.selected && state.selected[0] === r.tracks.indexOf(t) && state.selected[1] === j;
      ctx.fillStyle = t.mute ? '#464646' : sel ? '#3d6a96' : '#2c4e6e';
      ctx.fillRect(a, y, b - a, kLane - 4);
      const from = g.offset + Math.max(0, v.from - g.start), to = g.offset + Math.min(g.length, v.to - g.start);
      const cols = await columns(g.stamp, Math.round(from), Math.round(to), b - a);
      drawOverview(ctx, cols, a, y + 4, b - a, kLane - 12, t.mute ? '#808080' : '#5caaec', t.mute ? '#909090' : '#bee2ff');
      // The envelope: the fades and the segment's own volume ramp.
      const vy = (vol) => y + kLane - 7 - (kLane - 13) * Math.min(Math.max(vol, 0), 1);
      ctx.strokeStyle = t.mute ? '#aaaaaa' : '#fac83c';
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      const s0 = g.start, s1 = g.start + g.length;
      ctx.moveTo(xOf(v, s0), vy(g.fade_in > 0 ? 0 : g.begin_volume));
      if (g.fade_in > 0) ctx.lineTo(xOf(v, s0 + g.fade_in), vy(g.begin_volume));
      ctx.lineTo(xOf(v, s1 - g.fade_out), vy(g.end_volume));
      if (g.fade_out > 0) ctx.lineTo(xOf(v, s1), vy(0));
      ctx.stroke();
      ctx.fillStyle = '#e6e8ee';
      ctx.font = '9px "DejaVu Sans"';
      ctx.fillText(g.take, a + 4, y + kLane - 8);
    }
  }
  const lx = xOf(v, state.locator);
  if (lx >= v.x0 && lx <= v.x0 + v.w) {
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(Math.round(lx), 0, 1, c.height);
  }
  c.dataset.drawn = String(Date.now());
}

function controls() {
  const box = document.getElementById('track-controls');
  box.replaceChildren();
  if (!state.doc) return;
  state.doc.tracks.forEach((t, i) => {
    const n = t.track ?? i + 1;
    const d = document.createElement('div');
    d.className = 'track';
    d.dataset.track = n;
    const vol = typeof t.volume === 'number' ? t.volume : (state.resolved.tracks[i]?.volume ?? 1);
    d.innerHTML = `<strong>Track ${n}</strong>
      <label>volume <input class="volume" type="range" min="0" max="1" step="0.01"></label>
      <label>pan <input class="pan" type="range" min="-64" max="64" step="1"></label>
      <label><input class="mute" type="checkbox"> mute</label>`;
    const [v, p, m] = ['.volume', '.pan', '.mute'].map((s) => d.querySelector(s));
    v.value = vol;
    p.value = t.pan ?? 0;
    m.checked = !!t.mute;
    v.onchange = () => edit(() => { t.volume = Number(v.value); });
    p.onchange = () => edit(() => { t.pan = Number(p.value); });
    m.onchange = () => edit(() => { t.mute = m.checked; });
    box.append(d);
  });
}

async function resolve() {
  state.resolved = await post('/api/session/resolve', JSON.stringify(state.doc));
  for (const f of listeners) f(state);
  await draw();
}

async function edit(change) {
  change();
  try { await resolve(); } catch (e) { status(e.message, true); }
}

async function openDoc(doc, file) {
  state.doc = doc;
  state.file = file;
  state.selected = null;
  document.getElementById('session-save-name').value = file;
  document.getElementById('segment-editor').hidden = true;
  await resolve();
  controls();
  status(`session ${file}`);
}

function pick(ev) {
  const c = ev.currentTarget, r = c.getBoundingClientRect();
  const x = (ev.clientX - r.left) * c.width / r.width, y = (ev.clientY - r.top) * c.height / r.height;
  if (!state.resolved || y < kRuler) return;
  const n = Math.floor((y - kRuler) / kLane) + 1, v = view();
  const s = v.from + (x - v.x0) * (v.to - v.from) / v.w;
  const i = state.resolved.tracks.findIndex((t) => t.track === n);
  if (i < 0) return;
  const j = state.resolved.tracks[i].segments.findIndex((g) => s >= g.start && s < g.start + g.length);
  if (j < 0) return;
  // Resolved segments keep the document's order.
  const rs = state.resolved.tracks[i].segments[j];
  state.selected = [i, j, j];
  const ed = document.getElementById('segment-editor');
  ed.hidden = false;
  document.getElementById('segment-title').textContent = `track ${n}, segment ${j + 1} (${rs.take})`;
  document.getElementById('fade-in').value = (rs.fade_in / state.resolved.sample_rate).toFixed(3);
  document.getElementById('fade-out').value = (rs.fade_out / state.resolved.sample_rate).toFixed(3);
  draw();
}

function fade(field, input) {
  input.addEventListener('change', () => {
    if (!state.selected) return;
    const [i, , k] = state.selected;
    edit(() => { state.doc.tracks[i].segments[k][field] = `${Number(input.value)}s`; });
  });
}

export async function init() {
  const sel = document.getElementById('session-file');
  const files = await get('/api/sessions');
  sel.replaceChildren(...files.map((f) => Object.assign(document.createElement('option'), { value: f, textContent: f })));
  document.getElementById('session-open').onclick = async () => {
    try {
      const r = await get(`/api/session?file=${encodeURIComponent(sel.value)}`);
      await openDoc(r.doc, r.file);
    } catch (e) { status(e.message, true); }
  };
  document.getElementById('session-upload').onchange = async (e) => {
    const f = e.target.files[0];
    if (!f) return;
    try { await openDoc(JSON.parse(await f.text()), f.name); } catch (err) { status(err.message, true); }
  };
  document.getElementById('session-save').onclick = async () => {
    const name = document.getElementById('session-save-name').value;
    try {
      await post(`/api/session/save?file=${encodeURIComponent(name)}`, JSON.stringify(state.doc));
      status(`saved ${name}`);
    } catch (e) { status(e.message, true); }
  };
  for (const id of ['session-zoom', 'session-scroll']) document.getElementById(id).addEventListener('input', draw);
  document.getElementById('timeline').addEventListener('click', pick);
  fade('fade_in', document.getElementById('fade-in'));
  fade('fade_out', document.getElementById('fade-out'));
  if (files.length) document.getElementById('session-open').click();
}

export function shown() { draw(); }
