// The browser tests' fixture: a card folder made by qvtool with takes and a session, `qvtool
// serve` started on it on a free port and stopped again, and headless Chromium to drive the page.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, appendFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import puppeteer from 'puppeteer-core';

export const qvtool = process.env.QVTOOL || new URL('../../build/tools/qvtool', import.meta.url).pathname;
export const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
export const rate = 44100;

// A mono 16-bit WAV file of the given samples (numbers from -1 to 1).
export function wav(path, samples) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(v * 32767))), i * 2));
  const h = Buffer.alloc(44);
  h.write('RIFF', 0); h.writeUInt32LE(36 + data.length, 4); h.write('WAVE', 8);
  h.write('fmt ', 12); h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20); h.writeUInt16LE(1, 22);
  h.writeUInt32LE(rate, 24); h.writeUInt32LE(rate * 2, 28); h.writeUInt16LE(2, 32); h.writeUInt16LE(16, 34);
  h.write('data', 36); h.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([h, data]));
  return path;
}

// Silence, a sine from `from` to `to`, silence up to n samples.
export function burst(n, from, to, amp = 0.6) {
  return Array.from({ length: n }, (_, i) => (i >= from && i < to ? amp * Math.sin((2 * Math.PI * (i - from)) / 100) : 0));
}

export function tool(dir, ...args) {
  return execFileSync(qvtool, ['--card', dir, ...args], { encoding: 'utf8', env: { ...process.env, QV117B_CARDS: '' } });
}

// A card folder of `size` with the given sound files imported, in the test's temporary folder.
export function makeCard(root, name, { size = '64M', extraKeys = '', takes = [] } = {}) {
  const dir = join(root, name);
  execFileSync(qvtool, ['init', dir, '--size', size], { encoding: 'utf8' });
  tool(dir, 'format');
  if (extraKeys) appendFileSync(join(dir, 'cards.ini'), extraKeys);
  if (takes.length) tool(dir, 'import', ...takes);
  return dir;
}

// `qvtool serve` on a free port; resolves once it printed its URL.
export function serve(dir, args = [], env = process.env) {
  return new Promise((resolve, reject) => {
    const child = spawn(qvtool, ['--card', dir, 'serve', ...args], { stdio: ['ignore', 'pipe', 'pipe'], env });
    let out = '', err = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/open (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))/);
      if (m) resolve({ child, url: m[1], port: Number(m[2]), token: m[3], base: `http://127.0.0.1:${m[2]}`, stderr: () => err });
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => reject(new Error(`qvtool serve ended (${code}): ${err}`)));
  });
}

export function stop(server) {
  return new Promise((resolve) => {
    if (server.child.exitCode !== null) return resolve(server.child.exitCode);
    server.child.once('exit', (code) => resolve(code));
    server.child.kill('SIGINT');
  });
}

// One request with exactly the headers given (a browser would not let a page set Host).
export function request(server, method, path, headers = {}, body = '') {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: server.port, method, path, headers: { Host: `127.0.0.1:${server.port}`, ...headers } }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => {
        const raw = Buffer.concat(parts);
        resolve({ status: res.statusCode, headers: res.headers, body: raw.toString('utf8'), raw });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

export const cookie = (server) => ({ Cookie: `qvtoken=${server.token}` });

export async function browser() {
  const userDataDir = mkdtempSync(join(tmpdir(), 'qv-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${userDataDir}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const b = await puppeteer.launch({ executablePath: chromium, headless: true, args });
  return { b, close: async () => { await b.close(); rmSync(userDataDir, { recursive: true, force: true }); } };
}

// A headless JACK server of the test's own (dummy driver); resolves once it answers, or to
// { busy } when the machine's JACK registry has no slot left for another server.
export async function jackd(name) {
  const start = () => spawn('jackd', ['-n', name, '-t', '5000', '-d', 'dummy', '-r', String(rate), '-p', '256'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const env = { ...process.env, JACK_DEFAULT_SERVER: name };
  const ready = () => execFileSync('jack_wait', ['-w', '-t', '10'], { env, stdio: 'ignore' });
  // Asks it to end; one that has not ended within 3 s is killed, and since a killed server keeps
  // its registry slot until a server of its name runs again, one is run and ended once more.
  const end = (child) => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve(true);
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    child.once('exit', (code, signal) => { clearTimeout(timer); resolve(signal !== 'SIGKILL'); });
    child.kill('SIGTERM');
  });
  const child = start();
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  const stop = async () => {
    if (await end(child)) return;
    const again = start();
    try { ready(); } catch { /* it ends below either way */ }
    await end(again);
  };
  try {
    ready();
  } catch (e) {
    await stop();
    if (/Too many servers already active/.test(log)) return { busy: log };
    throw new Error(`jackd did not start: ${log}`);
  }
  return { env, stop };
}

export function tempRoot() {
  return mkdtempSync(join(tmpdir(), 'qv-serve-'));
}

export { readFileSync, rmSync, join, writeFileSync };
