// The page: four views of one card, switched by the tabs.
import * as disk from './disk.js';
import * as session from './session.js';
import * as transport from './transport.js';
import * as tools from './tools.js';
import { status } from './api.js';

const pages = { disk, session, transport, tools };

function show(name) {
  for (const b of document.querySelectorAll('.tab')) b.classList.toggle('active', b.dataset.page === name);
  for (const p of document.querySelectorAll('.page')) p.classList.toggle('active', p.id === `page-${name}`);
  pages[name].shown?.();
}

for (const b of document.querySelectorAll('.tab')) b.addEventListener('click', () => show(b.dataset.page));
window.addEventListener('unhandledrejection', (e) => status(e.reason?.message || String(e.reason), true));
for (const p of Object.values(pages)) p.init();
show('disk');
