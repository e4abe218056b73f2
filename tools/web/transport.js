// Transport: play and stop the session of the Session page, locate by clicking the ruler; the
// locator and the four output meters follow the card live.
import { post, status, onLive, timecode } from './api.js';
import { state, onSession } from './session.js';

let live = { running: false, locator: 0 };

function drawRuler() {
  const c = document.getElementById('ruler'), ctx = c.getContext('2d');
  ctx.fillStyle = '#1d2027';
  ctx.fillRect(0, 0, c.width, c.height);
  const r = state.resolved;
  if (!r) return;
  const end = Math.max(r.end, 1), w = c.width;
  const step = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600].find((s) => s * r.sample_rate * w / end >= 100) * r.sample_rate || end;
  ctx.fillStyle = '#e6e8ee';
  ctx.font = '10px "DejaVu Sans"';
  for (let t = 0; t <= end; t += step) {
    const x = Math.round(t * w / end);
    ctx.fillRect(x, 30, 1, 18);
    ctx.fillText(timecode(t, r.sample_rate, r.frame_rate), x + 3, 26);
  }
  ctx.fillStyle = '#fac83c';
  ctx.fillRect(Math.round(live.locator * w / end), 0, 2, c.height);
}

export function init() {
  document.getElementById('play').onclick = async () => {
    if (!state.doc) return status('open a session on the Session page first', true);
    try {
      const r = await post('/api/play', { session: state.doc });
      status(`playing from ${r.from} to ${r.to}`);
    } catch (e) { status(e.message, true); }
  };
  document.getElementById('stop').onclick = () => post('/api/stop').catch((e) => status(e.message, true));
  document.getElementById('ruler').addEventListener('click', (ev) => {
    if (!state.resolved) return;
    const c = ev.currentTarget, b = c.getBoundingClientRect();
    const at = Math.max(0, Math.round((ev.clientX - b.left) / b.width * state.resolved.end));
    post('/api/locate', { at }).catch((e) => status(e.message, true));
  });
  const fills = [...document.querySelectorAll('#meters .fill')];
  onLive((l) => {
    live = l;
    const r = state.resolved;
    document.getElementById('locator').textContent = r ? timecode(l.locator, r.sample_rate, r.frame_rate) : l.timecode;
    document.getElementById('locator').dataset.samples = l.locator;
    document.getElementById('play-state').textContent = l.running ? 'playing' : 'stopped';
    l.meters.forEach((m, i) => {
      // A meter in decibels from -60 to 0.
      const db = m > 0 ? 20 * Math.log10(m) : -60;
      fills[i].style.width = `${Math.max(0, (db + 60) / 60 * 100).toFixed(1)}%`;
      fills[i].dataset.level = m;
    });
    if (document.getElementById('page-transport').classList.contains('active')) drawRuler();
    state.locator = l.locator;
  });
  onSession(drawRuler);
}

export function shown() { drawRuler(); }
