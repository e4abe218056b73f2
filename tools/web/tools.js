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
      // A text of its own control follows the label before it on its line ("Total disksize:
      // 67Mb", "Moving Take 3"), as the dialog lays them out.
      const lines = [];
      let label = false;
      for (const x of t.texts) {
        const own = x.id !== 0xffff && x.id !== -1;
        if (own && label && lines.length) lines[lines.length - 1] += ` ${x.text}`;
        else if (x.text) lines.push(x.text);
        label = !own && !!x.text;
      }
      document.getElementById('dialog-texts').replaceChildren(...lines.filter((l) => l.trim()).map((l) => {
        const p = document.createElement('p');
        p.textContent = l;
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
