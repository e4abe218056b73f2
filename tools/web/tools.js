// Disk tools: the library's format and defragment dialogs, their texts and progress bar as the
// card shows them, and their Cancel button.
import { post, status, onLive } from './api.js';

export function init() {
  document.getElementById('format').onclick = async () => {
    if (!confirm('Format the Sounddisk? Every take on it is lost.')) return;
    try { await post('/api/format'); } catch (e) { status(e.message, true); }
  };
  document.getElementById('defrag').onclick = () => post('/api/defrag').catch((e) => status(e.message, true));
  document.getElementById('dialog-cancel').onclick = () => post('/api/cancel').catch((e) => status(e.message, true));
  onLive((l) => {
    const t = l.task, box = document.getElementById('dialog');
    box.hidden = !t.running;
    document.getElementById('format').disabled = document.getElementById('defrag').disabled = t.running;
    if (t.running) {
      document.getElementById('dialog-caption').textContent = t.caption;
      // The controls of one row of the dialog share a line, in their order from the left.
      const rows = new Map();
      for (const x of t.texts.filter((k) => k.text)) {
        if (!rows.has(x.y)) rows.set(x.y, []);
        rows.get(x.y).push(x);
      }
      document.getElementById('dialog-texts').replaceChildren(...[...rows.keys()].sort((a, b) => a - b).map((y) => {
        const p = document.createElement('p');
        p.textContent = rows.get(y).sort((a, b) => a.x - b.x).map((k) => k.text).join(' ');
        return p;
      }));
      const bar = document.getElementById('dialog-bar');
      bar.style.width = t.range > 0 ? `${(100 * t.pos / t.range).toFixed(1)}%` : '0';
      bar.dataset.pos = t.pos;
      bar.dataset.range = t.range;
    }
    const res = document.getElementById('dialog-result');
    res.textContent = t.running ? '' : t.result;
    res.dataset.ok = t.ok;
  });
}

export function shown() {}
