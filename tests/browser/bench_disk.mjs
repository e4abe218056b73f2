// The disk page with a full take table: 2031 takes, its time to ready on the first visit (every
// overview read once through the card) and on the next ones (overviews from the cache), and after
// a restart of the server (the cache read from its file). Run by hand: node bench_disk.mjs
import * as fx from './fixture.mjs';

const count = Number(process.env.QV_BENCH_TAKES || 2031);
const root = fx.tempRoot();
try {
  const files = [];
  for (let i = 0; i < count; i++)
    files.push(fx.wav(fx.join(root, `t${String(i).padStart(4, '0')}.wav`), fx.burst(2205, i % 2205, 2205, 0.5)));
  let t = Date.now();
  const card = fx.makeCard(root, 'card', { size: '256M' });
  for (let i = 0; i < files.length; i += 500) fx.tool(card, 'import', ...files.slice(i, i + 500));
  console.log(`made ${count} takes in ${Date.now() - t} ms`);
  const chrome = await fx.browser();
  const visit = async (server, what) => {
    const page = await chrome.b.newPage();
    const t0 = Date.now();
    await page.goto(server.url);
    await page.waitForFunction(() => document.body.dataset.diskReady, { timeout: 120000 });
    const rows = await page.$eval('#takes tbody', (b) => b.rows.length);
    const ms = Date.now() - t0;
    const [inPage, at] = await page.evaluate(() => [document.body.dataset.diskReady, document.body.dataset.diskReadyAt]);
    console.log(`${what}: ${rows} takes ready ${at} ms after the navigation began (${inPage} ms from the list's first request to its last canvas; ${ms} ms as the driver saw it)`);
    await page.close();
  };
  let server = await fx.serve(card);
  await visit(server, 'first visit, no cache');
  await visit(server, 'second visit');
  await visit(server, 'third visit');
  await fx.stop(server);
  server = await fx.serve(card);
  await visit(server, 'new server, cache from its file');
  await fx.stop(server);
  await chrome.close();
} finally {
  fx.rmSync(root, { recursive: true, force: true });
}
