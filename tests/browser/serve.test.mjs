// qvtool serve in a real browser: the token, the disk page with its overviews, rename, import,
// a session played with the locator and meters moving, format cancelled, a defragmentation to
// its end; and the server's refusals, seen on the wire.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import * as fx from './fixture.mjs';

const root = fx.tempRoot();
const shots = process.env.QV_SCREENSHOTS || fx.join(root, 'screens');
mkdirSync(shots, { recursive: true });
// The take `tone`: silence, a sine from 0.25 s to 0.75 s, silence; `hush` is silent throughout.
const toneLength = fx.rate, toneFrom = fx.rate / 4, toneTo = (3 * fx.rate) / 4;
let card, server, chrome, page;

const imageHash = () => createHash('sha256').update(fx.readFileSync(fx.join(card, 'sounddisk.img'))).digest('hex');

async function takes() {
  return JSON.parse((await fx.request(server, 'GET', '/api/takes', fx.cookie(server))).body);
}

before(async () => {
  card = fx.makeCard(root, 'card', {
    takes: [
      fx.wav(fx.join(root, 'tone.wav'), fx.burst(toneLength, toneFrom, toneTo)),
      fx.wav(fx.join(root, 'hush.wav'), new Array(fx.rate / 2).fill(0)),
      fx.wav(fx.join(root, 'kick.wav'), fx.burst(fx.rate / 2, 0, fx.rate / 2, 0.9)),
    ],
  });
  fx.writeFileSync(fx.join(card, 'song.json'), JSON.stringify({
    sample_rate: 44100,
    tracks: [
      { track: 1, segments: [{ take: 'tone', start: 0, fade_in: '0.1s' }, { take: 'kick', start: '1s' }] },
      { track: 5, volume: 0.8, segments: [{ take: 'kick', start: '0.5s' }] },
      { track: 2, mute: true, segments: [{ take: 'hush', start: 0 }] },
    ],
  }));
  server = await fx.serve(card);
  chrome = await fx.browser();
  page = await chrome.b.newPage();
  await page.setViewport({ width: 1200, height: 800 });
  page.on('dialog', (d) => d.accept());
});

after(async () => {
  await chrome?.close();
  if (server) await fx.stop(server);
  fx.rmSync(root, { recursive: true, force: true });
});

test('without the token every request is refused', async () => {
  for (const path of ['/', '/static/app.js', '/api/takes', '/api/events', '/?token=0123']) {
    const r = await fx.request(server, 'GET', path);
    assert.equal(r.status, 403, `${path}: ${r.status}`);
  }
  const wrong = await fx.request(server, 'GET', '/api/takes', { Cookie: `qvtoken=${'0'.repeat(server.token.length)}` });
  assert.equal(wrong.status, 403);
});

test('a foreign Host or Origin is refused even with the token', async () => {
  const cases = [
    { Host: `evil.example:${server.port}` },
    { Host: `127.0.0.1:${server.port + 1}` },
    { Host: 'localhost' },
    { Origin: 'http://evil.example' },
  ];
  for (const h of cases) {
    const r = await fx.request(server, 'GET', '/api/takes', { ...fx.cookie(server), ...h });
    assert.equal(r.status, 403, JSON.stringify(h));
  }
  const local = await fx.request(server, 'GET', '/api/takes', { ...fx.cookie(server), Host: `localhost:${server.port}` });
  assert.equal(local.status, 200);
});

test('a POST without the token header changes nothing; GETs never change the disk', async () => {
  const before = imageHash();
  const [t] = await takes();
  const body = JSON.stringify({ stamp: t.stamp, name: 'hacked' });
  const refused = [
    await fx.request(server, 'POST', '/api/rename', fx.cookie(server), body),
    await fx.request(server, 'POST', '/api/rename', { ...fx.cookie(server), 'X-QV-Token': 'nope' }, body),
    await fx.request(server, 'POST', '/api/delete', { ...fx.cookie(server), Origin: 'http://evil.example', 'X-QV-Token': server.token }, body),
    await fx.request(server, 'POST', '/api/format', fx.cookie(server)),
  ];
  for (const r of refused) assert.equal(r.status, 403, r.body);
  for (const path of ['/api/rename?stamp=' + t.stamp + '&name=x', '/api/delete?stamp=' + t.stamp, '/api/format', '/api/defrag',
    '/api/takes', '/api/overviews', '/api/info', '/api/check', '/api/session?file=song.json', `/api/export?stamp=${t.stamp}`]) {
    const r = await fx.request(server, 'GET', path, fx.cookie(server));
    assert.ok(r.status === 200 || r.status === 404, `${path}: ${r.status}`);
  }
  assert.equal((await takes())[0].name, t.name);
  assert.equal(imageHash(), before, 'a GET changed the Sounddisk');
});

test('a rename to a name no take can have, or one another take has, is refused', async () => {
  const [a, b] = await takes();
  const headers = { ...fx.cookie(server), 'X-QV-Token': server.token, 'Content-Type': 'application/json' };
  for (const [name, status] of [['', 400], ['a/b', 400], ['tab\there', 400], [b.name, 409]]) {
    const r = await fx.request(server, 'POST', '/api/rename', headers, JSON.stringify({ stamp: a.stamp, name }));
    assert.equal(r.status, status, `${JSON.stringify(name)}: ${r.body}`);
  }
  const after = await takes();
  assert.equal(after.find((t) => t.stamp === a.stamp).name, a.name);
});

test('the socket is bound to the loopback address only', () => {
  const hex = server.port.toString(16).toUpperCase().padStart(4, '0');
  const lines = fx.readFileSync('/proc/net/tcp', 'utf8').split('\n').filter((l) => / 0A /.test(l) && l.includes(`:${hex} `));
  assert.ok(lines.length >= 1, 'no listening socket');
  for (const l of lines) assert.equal(l.trim().split(/\s+/)[1], `0100007F:${hex}`, l);
  const six = fx.readFileSync('/proc/net/tcp6', 'utf8').split('\n').filter((l) => / 0A /.test(l) && l.includes(`:${hex} `));
  assert.equal(six.length, 0, 'listening on IPv6 too');
});

test('one server per card folder: a second one is refused, the first serves on', async () => {
  await assert.rejects(fx.serve(card), /in use by another process/);
  assert.equal((await fx.request(server, 'GET', '/api/info', fx.cookie(server))).status, 200);
});

test('the URL with the token opens the page and sets an HttpOnly, SameSite=Strict cookie', async () => {
  await page.goto(server.url);
  assert.equal(page.url(), `${server.base}/`, 'the token stays in the address bar');
  const [c] = await page.cookies();
  assert.equal(c.name, 'qvtoken');
  assert.equal(c.httpOnly, true);
  assert.equal(c.sameSite, 'Strict');
  await page.waitForFunction(() => document.body.dataset.diskReady);
  assert.equal(await page.$$eval('#takes tbody tr', (r) => r.length), 3);
  assert.match(await page.$eval('#check-verdict', (e) => e.textContent), /consistent/);
});

test('overviews are drawn where the audio is and empty where it is silent', async () => {
  const all = await takes();
  const columns = async (stamp) => page.$eval(`canvas[data-stamp="${stamp}"]`, (c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    return Array.from({ length: c.width }, (_, x) => {
      for (let y = 0; y < c.height; y++) if (d[(y * c.width + x) * 4 + 3] > 0) return true;
      return false;
    });
  });
  const tone = all.find((t) => t.name === 'tone');
  const drawn = await columns(tone.stamp);
  const w = drawn.length;
  for (let x = 0; x < w; x++) {
    const a = Math.floor((toneLength * x) / w), b = Math.floor((toneLength * (x + 1)) / w);
    assert.equal(drawn[x], b > toneFrom && a < toneTo, `tone column ${x} (samples ${a} to ${b})`);
  }
  const hush = await columns(all.find((t) => t.name === 'hush').stamp);
  assert.ok(hush.every((c) => !c), 'the silent take has drawn columns');
  await page.screenshot({ path: fx.join(shots, 'disk.png') });
});

test('a take exported as WAV holds its samples', async () => {
  const tone = (await takes()).find((t) => t.name === 'tone');
  const r = await fx.request(server, 'GET', `/api/export?stamp=${tone.stamp}&format=wav`, fx.cookie(server));
  assert.equal(r.status, 200);
  assert.match(r.headers['content-disposition'], /filename="tone\.wav"/);
  assert.equal(r.raw.toString('ascii', 0, 4), 'RIFF');
  const data = r.raw.indexOf('data', 12);
  assert.equal(r.raw.readUInt32LE(data + 4), 2 * toneLength);
  const want = fx.burst(toneLength, toneFrom, toneTo);
  for (const i of [0, toneFrom + 25, toneFrom + 75, toneTo - 1, toneLength - 1])
    assert.equal(r.raw.readInt16LE(data + 8 + 2 * i), Math.round(want[i] * 32767), `sample ${i}`);
  const flac = await fx.request(server, 'GET', `/api/export?stamp=${tone.stamp}&format=flac`, fx.cookie(server));
  assert.equal(flac.raw.toString('ascii', 0, 4), 'fLaC');
  assert.equal((await fx.request(server, 'GET', `/api/export?stamp=${tone.stamp}&format=../x`, fx.cookie(server))).status, 400);
});

test('the take list sorts and filters', async () => {
  await page.select('#take-sort', 'name');
  assert.deepEqual(await page.$$eval('#takes tbody td.name', (t) => t.map((e) => e.textContent)), ['hush', 'kick', 'tone']);
  await page.type('#take-filter', 'ki');
  assert.deepEqual(await page.$$eval('#takes tbody td.name', (t) => t.map((e) => e.textContent)), ['kick']);
  await page.$eval('#take-filter', (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });
  await page.select('#take-sort', 'index');
});

test('a file imported by upload, with its progress', async () => {
  const file = fx.wav(fx.join(root, 'upload.wav'), fx.burst(fx.rate, 0, fx.rate / 2));
  const input = await page.$('#import-file');
  await input.uploadFile(file);
  await page.type('#import-name', 'uploaded');
  await page.click('#import-go');
  await page.waitForFunction(() => [...document.querySelectorAll('#takes td.name')].some((e) => e.textContent === 'uploaded'));
  assert.equal(await page.$eval('#import-progress', (e) => e.value), 1);
  const t = (await takes()).find((k) => k.name === 'uploaded');
  assert.equal(t.length, fx.rate);
});

test('an upload that is no sound file is refused and leaves nothing behind', async () => {
  const count = (await takes()).length;
  const h = { ...fx.cookie(server), 'X-QV-Token': server.token, 'Content-Type': 'application/octet-stream' };
  const r = await fx.request(server, 'POST', '/api/import?filename=notes.txt', h, 'not a sound file at all');
  assert.equal(r.status, 500);
  assert.match(JSON.parse(r.body).error, /notes|sound|read/i);
  const long = await fx.request(server, 'POST', '/api/import?filename=a.wav&name=fourteen-chars', h, 'x');
  assert.equal(long.status, 400);
  assert.equal((await takes()).length, count);
  const { readdirSync } = await import('node:fs');
  assert.deepEqual(readdirSync(card).filter((f) => f.includes('-upload-')), []);
});

test('a take renamed on the page', async () => {
  await page.waitForFunction(() => document.body.dataset.diskReady);
  const row = (await takes()).find((t) => t.name === 'uploaded');
  await page.click(`tr[data-stamp="${row.stamp}"] button.rename`);
  await page.$eval(`tr[data-stamp="${row.stamp}"] .rename-input`, (e) => { e.value = ''; });
  await page.type(`tr[data-stamp="${row.stamp}"] .rename-input`, 'renamed take');
  await page.keyboard.press('Enter');
  await page.waitForFunction((s) => document.querySelector(`tr[data-stamp="${s}"] td.name`)?.textContent === 'renamed take', {}, row.stamp);
  assert.equal((await takes()).find((t) => t.stamp === row.stamp).name, 'renamed take');
});

test('the session on its timeline, with a track edited', async () => {
  await page.click('button[data-page="session"]');
  await page.waitForFunction(() => document.getElementById('timeline').dataset.drawn);
  // The muted track's lane holds no colour; track 1's has the waveform's blue.
  const lanes = await page.$eval('#timeline', (c) => {
    const ctx = c.getContext('2d');
    const lane = (n) => {
      const d = ctx.getImageData(70, 28 + (n - 1) * 48, c.width - 74, 44).data;
      let blue = 0, coloured = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i] === 0x5c && d[i + 1] === 0xaa && d[i + 2] === 0xec) blue++;
        if (Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 12) coloured++;
      }
      return { blue, coloured };
    };
    return { one: lane(1), two: lane(2) };
  });
  assert.ok(lanes.one.blue > 100, JSON.stringify(lanes));
  assert.equal(lanes.two.coloured, 0, 'the muted track is not grey');
  await page.screenshot({ path: fx.join(shots, 'session.png') });
  await page.$eval('#track-controls [data-track="5"] .mute', (e) => e.click());
  await page.$eval('#session-save-name', (e) => { e.value = 'edited.json'; });
  await page.click('#session-save');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'saved edited.json');
  const saved = JSON.parse(fx.readFileSync(fx.join(card, 'edited.json'), 'utf8'));
  assert.equal(saved.tracks[1].mute, true);
  await page.$eval('#track-controls [data-track="5"] .mute', (e) => e.click());
  // A segment's fade: click the segment on track 1, give its fade-in, save.
  const tl = await (await page.$('#timeline')).boundingBox();
  const scale = tl.width / 1100;
  await page.mouse.click(tl.x + 120 * scale, tl.y + (28 + 20) * scale);
  await page.waitForFunction(() => !document.getElementById('segment-editor').hidden);
  assert.match(await page.$eval('#segment-title', (e) => e.textContent), /track 1, segment 1 \(tone\)/);
  await page.$eval('#fade-in', (e) => { e.value = '0.3'; e.dispatchEvent(new Event('change')); });
  await page.$eval('#session-save-name', (e) => { e.value = 'faded.json'; });
  await page.waitForFunction(() => document.getElementById('timeline').dataset.drawn);
  await page.click('#session-save');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'saved faded.json');
  const faded = JSON.parse(fx.readFileSync(fx.join(card, 'faded.json'), 'utf8'));
  assert.equal(faded.tracks[0].segments[0].fade_in, '0.3s');
});

test('a session uploaded from the browser\'s machine', async () => {
  const file = fx.join(root, 'up.json');
  fx.writeFileSync(file, JSON.stringify({ tracks: [{ track: 7, segments: [{ take: 'tone', start: '0.5s' }] }] }));
  await (await page.$('#session-upload')).uploadFile(file);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'session up.json');
  assert.deepEqual(await page.$$eval('#track-controls .track', (t) => t.map((e) => e.dataset.track)), ['7']);
  // Back to the folder's session for the transport.
  await page.select('#session-file', 'song.json');
  await page.click('#session-open');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'session song.json');
});

test('playing the session moves the locator and the meters', async () => {
  await page.click('button[data-page="transport"]');
  await page.click('#play');
  await page.waitForFunction(() => Number(document.getElementById('locator').dataset.samples) > 4410, { timeout: 5000 })
    .catch(async (e) => { throw new Error(`${e.message}; the page says: ${await page.$eval('#status', (s) => s.textContent)}`); });
  const first = await page.$eval('#locator', (e) => Number(e.dataset.samples));
  await page.waitForFunction(() => [...document.querySelectorAll('#meters .fill')].some((f) => Number(f.dataset.level) > 0.05));
  await page.waitForFunction((a) => Number(document.getElementById('locator').dataset.samples) > a, {}, first);
  assert.match(await page.$eval('#locator', (e) => e.textContent), /^00:00:0\d:\d\d$/);
  await page.screenshot({ path: fx.join(shots, 'transport.png') });
  // Locate by clicking the ruler near its end; then the card plays on to the session's end and stops.
  const box = await (await page.$('#ruler')).boundingBox();
  await page.mouse.click(box.x + box.width * 0.9, box.y + box.height / 2);
  await page.waitForFunction(() => document.getElementById('play-state').textContent === 'stopped', { timeout: 10000 });
  const end = await page.$eval('#locator', (e) => Number(e.dataset.samples));
  assert.ok(end >= 1.4 * 44100, `stopped at ${end}`);
});

test('a fragmented disk defragmented to the end', async () => {
  await page.click('button[data-page="disk"]');
  const gap = (await takes()).find((t) => t.name === 'hush');
  await page.click(`tr[data-stamp="${gap.stamp}"] button.delete`);
  await page.waitForFunction((s) => !document.querySelector(`tr[data-stamp="${s}"]`), {}, gap.stamp);
  const before = await takes();
  await page.click('button[data-page="tools"]');
  await page.click('#defrag');
  await page.waitForFunction(() => document.getElementById('dialog-result').textContent === 'defragmented', { timeout: 20000 });
  const after = (await takes()).sort((a, b) => a.position - b.position);
  assert.equal(after.length, before.length);
  let at = after[0].position;
  for (const t of after) {
    assert.equal(t.position, at, `take '${t.name}' is not right after the one before`);
    at += Math.ceil(t.length / 256) * 256;
  }
});

test('rename is on the disk: qvtool takes shows the new name once the server stopped', async () => {
  assert.equal(await fx.stop(server), 0, server.stderr());
  const list = JSON.parse(fx.tool(card, 'takes', '--json'));
  assert.ok(list.some((t) => t.name === 'renamed take'), JSON.stringify(list.map((t) => t.name)));
  server = null;
});

test('format shows the dialog and its progress live, and Cancel stops it', async () => {
  // A slow drive, so that the format is still running when Cancel comes.
  const slow = fx.makeCard(root, 'slow', { extraKeys: 'disk_mb_per_s = 1\n' });
  const s = await fx.serve(slow);
  try {
    const p = await chrome.b.newPage();
    p.on('dialog', (d) => d.accept());
    await p.setViewport({ width: 1200, height: 700 });
    await p.goto(s.url);
    await p.click('button[data-page="tools"]');
    await p.click('#format');
    await p.waitForFunction(() => Number(document.getElementById('dialog-bar').dataset.pos) > 0, { timeout: 20000 });
    assert.equal(await p.$eval('#dialog-caption', (e) => e.textContent), 'Quorvelane Formatting');
    const texts = await p.$eval('#dialog-texts', (e) => e.textContent);
    assert.match(texts, /Formatting Sounddisk/);
    assert.match(texts, /Total disksize/);
    await p.screenshot({ path: fx.join(shots, 'tools.png') });
    await p.click('#dialog-cancel');
    await p.waitForFunction(() => /cancel/.test(document.getElementById('dialog-result').textContent), { timeout: 20000 });
    const info = JSON.parse((await fx.request(s, 'GET', '/api/info', fx.cookie(s))).body);
    assert.notEqual(info.disk_state, 0, 'a cancelled format left a usable disk');
    await p.close();
  } finally {
    assert.equal(await fx.stop(s), 0, s.stderr());
  }
});

test('live on a JACK server: play moves the locator at the server\'s pace', async (t) => {
  const jack = await fx.jackd(`qv-serve-${process.pid}`);
  if (jack.busy) return t.skip('the JACK server registry of this machine is full (servers of other processes)');
  const t0 = Date.now(), mark = (w) => process.env.QV_TRACE && console.log(w, Date.now() - t0);
  const live = fx.makeCard(root, 'live', { takes: [fx.join(root, 'tone.wav'), fx.join(root, 'kick.wav')] });
  fx.writeFileSync(fx.join(live, 'song.json'), JSON.stringify({ sample_rate: 44100, tracks: [{ track: 1, segments: [{ take: 'kick', start: 0 }, { take: 'tone', start: '0.5s' }] }] }));
  mark('jackd');
  const s = await fx.serve(live, ['--jack'], jack.env);
  mark('serve');
  try {
    const p = await chrome.b.newPage();
    await p.goto(s.url);
    await p.waitForFunction(() => document.getElementById('transport-note').textContent.includes('JACK'));
    await p.click('button[data-page="session"]');
    await p.waitForFunction(() => document.getElementById('timeline').dataset.drawn);
    await p.click('button[data-page="transport"]');
    await p.click('#play');
    await p.waitForFunction(() => Number(document.getElementById('locator').dataset.samples) > 4410, { timeout: 10000 });
    await p.waitForFunction(() => [...document.querySelectorAll('#meters .fill')].some((f) => Number(f.dataset.level) > 0.05), { timeout: 10000 });
    await p.click('#stop');
    await p.waitForFunction(() => document.getElementById('play-state').textContent === 'stopped', { timeout: 10000 });
    const at = await p.$eval('#locator', (e) => Number(e.dataset.samples));
    assert.ok(at > 4410 && at < 44100, `stopped at ${at}`);
    mark('played');
    await p.close();
  } finally {
    assert.equal(await fx.stop(s), 0, s.stderr());
    mark('serve stopped');
    await jack.stop();
    mark('jackd stopped');
  }
});
