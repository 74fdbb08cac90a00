// Real peers for running and testing the station, all on loopback and in temporary folders:
// an installed program folder, a private cupsd with a raw queue, the proxy simulator and the
// station itself. Every process is started here and stopped by its id.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long a step that must come is waited for before a test calls it missing. It lies far beyond
// any step's usual time, so that a loaded machine (the whole suite in parallel, the sanitizers)
// makes a test slower but never fails it; only a step that never comes costs the whole wait.
export const kPatience = 120000;

// What `promise` gives, or null when it has not settled within `ms`. The timer ends with it, so
// that no pending timer holds the test's process up after its end.
export async function within(promise, ms) {
  let timer;
  const late = new Promise((r) => { timer = setTimeout(() => r(null), ms); });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Polls `fn` until it gives a truthy value or `ms` pass; gives the last value.
export async function eventually(fn, ms = 15000, every = 50) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v || Date.now() > until) return v;
    await sleep(every);
  }
}

// The station's log lines written so far, each parsed. The station may be writing while this
// reads: a last line without its end is still on its way and counts at the next read.
export function stationLogLines(prefix) {
  const text = fs.readFileSync(path.join(prefix, 'out.log'), 'utf8');
  return text.slice(0, text.lastIndexOf('\n') + 1).split('\n').filter(Boolean)
    .map((l) => JSON.parse(l));
}

export function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), name + '-'));
}

// Lays out the program folder with `cmake --install`.
export function install(buildDir, prefix) {
  const r = spawnSync('cmake', ['--install', buildDir, '--prefix', prefix], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('install failed: ' + r.stderr);
  return prefix;
}

// The processes of this user whose environment holds `name`=`value`, from /proc.
export function processesWithEnv(name, value) {
  const want = Buffer.from(`${name}=${value}\0`);
  const out = [];
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e) || Number(e) === process.pid) continue;
    try {
      const env = fs.readFileSync(`/proc/${e}/environ`);
      if (env.indexOf(want) === 0 || env.indexOf(Buffer.concat([Buffer.from([0]), want])) >= 0) {
        out.push(Number(e));
      }
    } catch { /* gone, or not ours */ }
  }
  return out;
}

// The peers a run command starts, stopped together (last started first) however the command
// ends: its own end, Ctrl-C, SIGTERM or SIGHUP sent to its process alone. Every process started
// from here carries the run's mark in its environment (CORVANE_RUN), so that what a peer started
// in turn and left behind (a runtime whose worker ended, an updater, a station the updater
// started) is found and ended by its id too.
export class PeerSet {
  constructor() {
    this.mark = process.env.CORVANE_RUN || `run-${process.pid}-${Date.now()}`;
    process.env.CORVANE_RUN = this.mark;
    this.peers = [];
    this.stopping = null;
  }
  // Registers `peer` (anything with stop()) before it starts, so a signal during its start
  // still ends it.
  add(peer) {
    this.peers.push(peer);
    return peer;
  }
  stopAll() {
    this.stopping ??= (async () => {
      for (const p of [...this.peers].reverse()) {
        try { await p.stop(); } catch { /* keep stopping the others */ }
      }
      await endMarked(this.mark);
    })();
    return this.stopping;
  }
  // Installs the signal handlers; call it first thing.
  stopOnSignals() {
    for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
      process.on(sig, () => this.stopAll().then(() => process.exit(0)));
    }
    return this;
  }
}

// Ends every process that carries the run's mark: TERM, then KILL after `graceMs`.
export async function endMarked(mark, graceMs = 3000) {
  let left = processesWithEnv('CORVANE_RUN', mark);
  for (const pid of left) { try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ } }
  const until = Date.now() + graceMs;
  while (left.length && Date.now() < until) {
    await sleep(50);
    left = left.filter((pid) => fs.existsSync(`/proc/${pid}`) && !isZombie(pid));
  }
  for (const pid of left) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
}

function isZombie(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) === 'Z';
  } catch { return true; }
}

// A child process in its own process group, with its output kept.
export class Child {
  constructor(cmd, args, opts = {}) {
    this.output = '';
    this.proc = spawn(cmd, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'], ...opts });
    this.proc.stdout.on('data', (d) => (this.output += d));
    this.proc.stderr.on('data', (d) => (this.output += d));
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
  }
  get pid() { return this.proc.pid; }
  // Ends the whole group: TERM, then KILL after `graceMs`.
  async stop(graceMs = 3000) {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return this.exited;
    try { process.kill(-this.pid, 'SIGTERM'); } catch { /* gone */ }
    const done = await within(this.exited, graceMs);
    if (done) return done;
    try { process.kill(-this.pid, 'SIGKILL'); } catch { /* gone */ }
    return this.exited;
  }
}

// A private CUPS scheduler with one raw queue whose jobs arrive on a socket of this process.
export class Cupsd {
  static available() {
    return process.getuid && process.getuid() === 0 && fs.existsSync('/usr/sbin/cupsd') &&
      fs.existsSync('/usr/sbin/lpadmin');
  }
  async start() {
    this.dir = tempDir('cupsd');
    fs.chmodSync(this.dir, 0o755);
    for (const d of ['spool', 'tmp', 'cache', 'state', 'ppd']) fs.mkdirSync(path.join(this.dir, d));
    this.socket = path.join(this.dir, 'cups.sock');
    fs.writeFileSync(path.join(this.dir, 'cupsd.conf'),
      `Listen ${this.socket}\nLogLevel warn\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n` +
      `<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n`);
    const d = (n) => path.join(this.dir, n);
    fs.writeFileSync(d('cups-files.conf'),
      `ServerRoot ${this.dir}\nRequestRoot ${d('spool')}\nTempDir ${d('tmp')}\nCacheDir ${d('cache')}\n` +
      `StateDir ${d('state')}\nErrorLog ${d('error_log')}\nAccessLog ${d('access_log')}\nPageLog ${d('page_log')}\n`);
    this.child = new Child('/usr/sbin/cupsd', ['-f', '-c', d('cupsd.conf'), '-s', d('cups-files.conf')]);
    if (!(await eventually(() => fs.existsSync(this.socket), 5000))) throw new Error('cupsd did not start');
    this.received = Buffer.alloc(0);
    return this;
  }
  // Adds the enabled raw queue `name`, delivering to a loopback listener of this process.
  // With `sink`, the bytes are also appended to that file.
  async addRawQueue(name, sink) {
    this.server = net.createServer((c) => c.on('data', (b) => {
      this.received = Buffer.concat([this.received, b]);
      if (sink) fs.appendFileSync(sink, b);
    }));
    await new Promise((r) => this.server.listen(0, '127.0.0.1', r));
    const port = this.server.address().port;
    const r = spawnSync('/usr/sbin/lpadmin', ['-h', this.socket, '-p', name, '-E', '-v',
      `socket://127.0.0.1:${port}`, '-m', 'raw'], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error('lpadmin failed: ' + r.stderr);
  }
  async waitBytes(n, ms = kPatience) {
    await eventually(() => this.received.length >= n, ms);
    return this.received;
  }
  async stop() {
    if (this.server) this.server.close();
    if (this.child) await this.child.stop();
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The proxy-service simulator with its control interface.
export class ProxySim {
  constructor(bin) { this.bin = bin; }
  async start(opts = {}) {
    this.dir = tempDir('proxy-sim');
    const ready = path.join(this.dir, 'ready.json');
    const args = ['--certs', this.dir, '--control', '127.0.0.1:0', '--ready-file', ready];
    if (opts.token) args.push('--token', opts.token);
    if (opts.wxConnected !== undefined) args.push('--wx-connected', String(opts.wxConnected));
    this.child = new Child(this.bin, args);
    if (!(await eventually(() => fs.existsSync(ready), 10000))) {
      throw new Error('proxy-sim did not start: ' + this.child.output);
    }
    await sleep(50);
    const info = JSON.parse(fs.readFileSync(ready, 'utf8'));
    this.address = info.address;
    this.control = 'http://' + info.control;
    this.ca = info.ca;
    return this;
  }
  async call(method, route, body) {
    const res = await fetch(this.control + route, {
      method, headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${route}: ${res.status} ${text}`);
    try { return JSON.parse(text); } catch { return text; }
  }
  push(type, payload) { return this.call('POST', '/push', { type, payload }); }
  requests() { return this.call('GET', '/requests'); }
  async stop() {
    if (this.child) await this.child.stop();
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The resident set size of a process in KiB, from /proc.
export function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

// Direct children of `pid`, from /proc.
export function childrenOf(pid) {
  const out = [];
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${e}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(e));
    } catch { /* gone */ }
  }
  return out;
}

// Every process below `pid`, depth first.
export function descendantsOf(pid) {
  const all = [];
  for (const c of childrenOf(pid)) all.push(c, ...descendantsOf(c));
  return all;
}

export function commandOf(pid) {
  try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean); } catch { return []; }
}

// The station's worker below its supervisor `pid` (the process started with -w), or 0.
export function workerOf(pid) {
  return descendantsOf(pid).find((p) => commandOf(p).includes('-w')) || 0;
}

// The number of threads of a process, from /proc.
export function threadsOf(pid) {
  const m = /Threads:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

// POST /active/v1/pos/<name> with `body` as JSON to the station's forwarding address `address`
// ("http://127.0.0.1:P"); resolves with the answer's status and text and the round trip in ms.
export function forward(address, name, body) {
  const url = new URL(`/active/v1/pos/${name}`, address);
  const t0 = performance.now();
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: 'POST', agent: false,
      headers: { 'Content-Type': 'application/json' } }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, body: text, ms: performance.now() - t0 }));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

// `n` shells that each keep a core busy (`while :; do :; done`), as the other programs of a
// front-desk PC do; stop() ends them by their ids.
export class BusyLoops {
  constructor(n) {
    this.loops = Array.from({ length: n }, () => new Child('/bin/sh', ['-c', 'while :; do :; done']));
  }
  async stop() {
    await Promise.all(this.loops.map((l) => l.stop(1000)));
  }
}

// The desktop runtime stand-in's control socket (TOVARINE_CONTROL): one JSON request per line,
// one answer per line, in order.
export class RuntimeControl {
  constructor(socketPath) { this.path = socketPath; }
  // One control request; its limit outlives a page's own wait of kPatience, so that the page reports first.
  async call(req, ms = kPatience + 10000) {
    return new Promise((resolve, reject) => {
      const c = net.createConnection(this.path);
      let buf = '';
      const timer = setTimeout(() => { c.destroy(); reject(new Error('control timeout: ' + req.op)); }, ms);
      c.on('connect', () => c.write(JSON.stringify(req) + '\n'));
      c.on('data', (d) => {
        buf += d;
        const nl = buf.indexOf('\n');
        if (nl < 0) return;
        clearTimeout(timer);
        c.end();
        const reply = JSON.parse(buf.slice(0, nl));
        if (!reply.ok) reject(new Error(`${req.op}: ${reply.error}`));
        else resolve(reply);
      });
      c.on('error', (e) => { clearTimeout(timer); reject(e); });
    });
  }
  state() { return this.call({ op: 'state' }); }
  // The runtime's window whose address matches `test` (a function of the URL), or none.
  async window(test) {
    try {
      return (await this.state()).windows.find((w) => test(w.url || '')) || null;
    } catch { return null; }
  }
  // The window whose address matches `test` once its page runs the sample front end.
  async page(test, ms = kPatience) {
    return eventually(async () => {
      const w = await this.window(test);
      if (!w) return null;
      try { return (await this.eval(w, 'typeof window.sample === "object"', 5000)) ? w : null; } catch { return null; }
    }, ms, 100);
  }
  // Runs `code` (an expression, awaited) in the window's page and gives its value.
  async eval(win, code, ms) {
    return (await this.call({ op: 'eval', window: win.id, code }, ms)).value;
  }
  screenshot(win, file) { return this.call({ op: 'screenshot', window: win.id, path: file }); }
  close(win) { return this.call({ op: 'close', window: win.id }); }
  // Clicks the first menu item (tray or application menu) with this label.
  async clickLabel(label) {
    const st = await this.state();
    const walk = (items) => {
      for (const it of items || []) {
        if (it.options && it.options.label === label) return it;
        const f = it.submenu && walk(it.submenu.items);
        if (f) return f;
      }
      return null;
    };
    for (const m of [...st.menus, ...st.trays.map((t) => t.menu).filter(Boolean)]) {
      const it = walk(m.items);
      if (it) return this.call({ op: 'click', item: it.id });
    }
    throw new Error('no menu item ' + label);
  }
}

export const isMain = (url) => url.includes('/assets/index.html') && !url.includes('#/floatwindow');
export const isSecondary = (url) => url.includes('#/floatwindow');
