// Disk: the card and its Sounddisk, the takes with their overviews; rename, delete, export, import.
import { get, post, upload, status, onLive, decodeOverview, drawOverview } from './api.js';

const kOverviewWidth = 240, kOverviewHeight = 36;
let takes = [], overviews = {}, version = -1, loading = false;

function el(tag, props = {}, ...children) {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...children);
  return e;
}

async function loadInfo() {
  const [info, check] = await Promise.all([get('/api/info'), get('/api/check')]);
  version = Math.max(version, info.disk_version);
  document.getElementById('transport-note').textContent = info.live
    ? 'The card plays the session of the Session page live, as a client of the JACK server.'
    : 'The card plays the session of the Session page; its four outputs go to serve-outputs.wav in the card folder.';
  const gib = (info.bytes / 1073741824).toFixed(2);
  const facts = [
    `folder ${info.folder}`, `serial ${info.serial}`, `${info.sectors} sectors (${gib} GiB)`,
    `state: ${info.disk_state_text}`,
  ];
  if (info.disk_state === 0)
    facts.push(`${info.takes} takes`, `largest free space ${info.largest_free} samples (${info.largest_free_time} at ${info.sample_rate} Hz)`);
  document.getElementById('disk-info').replaceChildren(...facts.map((t) => el('span', { textContent: t })));
  const verdict = check.good ? 'check: the disk is consistent' : `check: ${check.problems.length} problems`;
  document.getElementById('disk-check').replaceChildren(
    el('span', { textContent: verdict, className: check.good ? 'good' : 'bad', id: 'check-verdict' }),
    ...(check.problems || []).map((p) => el('div', { textContent: p })));
}

function row(t) {
  const canvas = el('canvas', { width: kOverviewWidth, height: kOverviewHeight });
  canvas.dataset.stamp = t.stamp;
  const ov = overviews[t.stamp];
  if (ov) drawOverview(canvas.getContext('2d'), decodeOverview(ov), 0, 0, kOverviewWidth, kOverviewHeight);
  const name = el('td', { className: 'name', textContent: t.name });
  const rename = el('button', { textContent: 'Rename', className: 'rename' });
  rename.onclick = () => {
    const input = el('input', { value: t.name, maxLength: 13, className: 'rename-input' });
    name.replaceChildren(input);
    input.focus();
    input.select();
    input.onkeydown = async (e) => {
      if (e.key === 'Escape') return name.replaceChildren(t.name);
      if (e.key !== 'Enter') return;
      try {
        await post('/api/rename', { stamp: t.stamp, name: input.value });
        status(`renamed '${t.name}' to '${input.value}'`);
        t.name = input.value;
      } catch (err) { status(err.message, true); }
      name.replaceChildren(t.name);
    };
  };
  const del = el('button', { textContent: 'Delete', className: 'delete' });
  del.onclick = async () => {
    if (!confirm(`Delete take '${t.name}'? Its audio is lost.`)) return;
    try {
      await post('/api/delete', { stamp: t.stamp });
      status(`deleted '${t.name}'`);
      await refresh();
    } catch (err) { status(err.message, true); }
  };
  const link = (fmt) => el('a', { href: `/api/export?stamp=${t.stamp}&format=${fmt}`, textContent: fmt.toUpperCase(), download: `${t.name}.${fmt}` });
  const tr = el('tr', {},
    el('td', { className: 'num', textContent: t.index }), el('td', {}, canvas), name,
    el('td', { className: 'num', textContent: t.time }), el('td', { className: 'num', textContent: t.rate }),
    el('td', { textContent: t.stamp, className: 'stamp' }),
    el('td', {}, rename, ' ', del, ' ', link('wav'), ' ', link('flac')));
  tr.dataset.stamp = t.stamp;
  return tr;
}

function render() {
  const filter = document.getElementById('take-filter').value.toLowerCase();
  const key = document.getElementById('take-sort').value;
  const shown = takes.filter((t) => t.name.toLowerCase().includes(filter));
  shown.sort((a, b) => key === 'name' ? a.name.localeCompare(b.name) : key === 'length' ? a.length - b.length : a.index - b.index);
  const body = document.querySelector('#takes tbody');
  const f = document.createDocumentFragment();
  for (const t of shown) f.append(row(t));
  body.replaceChildren(f);
}

async function refresh() {
  const started = performance.now();
  loading = true;
  document.body.dataset.diskReady = '';
  try {
    const [list, ov] = await Promise.all([get('/api/takes'), get(`/api/overviews?width=${kOverviewWidth}`), loadInfo()]);
    takes = list;
    overviews = ov.takes;
    render();
  } finally {
    loading = false;
  }
  // How long the list took, and when it was ready counted from the page's navigation.
  document.body.dataset.diskReadyAt = String(Math.round(performance.now()));
  document.body.dataset.diskReady = String(Math.round(performance.now() - started));
}

async function importFile() {
  const file = document.getElementById('import-file').files[0];
  if (!file) return status('choose a sound file to import', true);
  const name = document.getElementById('import-name').value;
  const bar = document.getElementById('import-progress');
  bar.hidden = false;
  bar.value = 0;
  try {
    const r = await upload(`/api/import?filename=${encodeURIComponent(file.name)}&name=${encodeURIComponent(name)}`, file, (p) => { bar.value = p; });
    bar.value = 1;
    status(`imported '${r.imported}'`);
    await refresh();
  } catch (err) {
    status(err.message, true);
  }
}

export function init() {
  document.getElementById('take-filter').addEventListener('input', render);
  document.getElementById('take-sort').addEventListener('change', render);
  document.getElementById('import-go').addEventListener('click', importFile);
  // Changes made elsewhere (another page, the disk tools) show up here too.
  onLive((live) => {
    if (version !== -1 && live.disk_version > version && !live.task.running && !loading) refresh();
  });
  refresh();
}

export function shown() {}
