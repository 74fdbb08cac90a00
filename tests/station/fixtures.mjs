// Fixtures of the station's whole-program tests in this folder: the version service on the
// address the dev and ci builds give the station (https://127.0.0.1:9), serving its answer and
// bundle archives with a certificate of a throw-away CA; bundle folders made into archives.
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { Readable } from 'node:stream';

import { eventually } from '../../tools/sample-frontend/peers.mjs';

// The port of the build's version service address: a port below 1024, so binding it needs
// root (or a lowered ip_unprivileged_port_start).
export const VERSION_PORT = 9;
const VERSION_PATH = '/client/v1/public/new/version';

// Writes a CA and a certificate for 127.0.0.1 into `dir` with the simulator's generator; gives
// the CA's path, for the station's SSL_CERT_FILE.
export function makeCerts(prefix, dir) {
  const r = spawnSync(path.join(prefix, 'tools', 'proxy-sim'), ['gen-certs', '--dir', dir], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('gen-certs failed: ' + r.stderr);
  return path.join(dir, 'ca.pem');
}

// How many of the station's version queries failed, in the text of its log.
export function failedQueries(logText) {
  return (logText.match(/checkUpdate getLastVersion, err: /g) || []).length;
}

// Waits up to `ms` until `done()` holds. The station's version query has 1 s for its whole
// exchange, which a loaded machine can pass: each query that failed after the first `since`
// failures (`log()` gives the station's log) is asked again through the page (`send`), as a user
// would.
export async function checkedUntil(done, { log, send, since, ms }) {
  let failed = since;
  return eventually(async () => {
    if (done()) return true;
    const now = failedQueries(log());
    if (now > failed) {
      failed = now;
      await send('event.page.checkUpdate', {}).catch(() => {});
    }
    return done();
  }, ms, 200);
}

export class VersionService {
  // `certDir` holds cert.pem and key.pem (see makeCerts).
  constructor(certDir) {
    this.certDir = certDir;
    this.answer = null;  // the body of the next answers (text, or {bytes} for a generated one)
    this.bundles = new Map();  // name -> bytes, served at /bundles/<name>
    this.queries = 0;
  }

  // Listens on 127.0.0.1:9; gives false when the port cannot be had here.
  async start() {
    this.server = https.createServer({
      cert: fs.readFileSync(path.join(this.certDir, 'cert.pem')),
      key: fs.readFileSync(path.join(this.certDir, 'key.pem')),
    }, (req, res) => this.serve(req, res));
    return new Promise((resolve) => {
      this.server.once('error', () => resolve(false));
      this.server.listen(VERSION_PORT, '127.0.0.1', () => resolve(true));
    });
  }

  // The answer names bundle release `version` (distribution 5, POS version 1) of `name`.
  announce(version, name) {
    const bytes = this.bundles.get(name);
    this.answer = JSON.stringify({
      name: 'pos', version: `5.3.1.${version}`, releaseDate: '2026-07-16',
      posPageUrl: `https://127.0.0.1:${VERSION_PORT}/bundles/${name}`,
      posPageSha256: bytes ? crypto.createHash('sha256').update(bytes).digest('hex') : '',
    });
  }

  serve(req, res) {
    const url = new URL(req.url, 'https://127.0.0.1');
    if (url.pathname === VERSION_PATH && this.answer !== null) {
      this.queries++;
      if (typeof this.answer === 'string') return res.end(this.answer);
      // A generated answer of `size` bytes, written as the client takes it.
      res.writeHead(200, { 'Content-Length': this.answer.size });
      const chunk = Buffer.alloc(1 << 16, ' ');
      let left = this.answer.size;
      Readable.from((function* () {
        while (left > 0) { const n = Math.min(left, chunk.length); left -= n; yield chunk.subarray(0, n); }
      })()).pipe(res);
      return undefined;
    }
    const bundle = url.pathname.startsWith('/bundles/') && this.bundles.get(url.pathname.slice(9));
    if (bundle) return res.end(bundle);
    res.writeHead(404);
    return res.end();
  }

  async stop() {
    if (this.server) await new Promise((r) => { this.server.closeAllConnections(); this.server.close(r); });
  }
}

// Every regular file below `dir`, as relative path -> bytes.
export function readTree(dir) {
  const out = new Map();
  for (const e of fs.readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (e.isFile()) {
      const full = path.join(e.parentPath ?? e.path, e.name);
      out.set(path.relative(dir, full), fs.readFileSync(full));
    }
  }
  return out;
}

// The number of files and folders below `dir` (0 when it is missing).
export function countEntries(dir) {
  try { return fs.readdirSync(dir, { recursive: true }).length; } catch { return 0; }
}

// A bundle folder at `dir`: the files of `base`, bundle.txt holding `version`, and `filler`
// small files in folders of 200 below filler/. Gives the gzip-compressed tar archive of it.
export function makeBundle(dir, base, version, filler) {
  fs.cpSync(base, dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'bundle.txt'), String(version));
  for (let i = 0; i < filler; i++) {
    const sub = path.join(dir, 'filler', String(Math.floor(i / 200)));
    if (i % 200 === 0) fs.mkdirSync(sub, { recursive: true });
    fs.writeFileSync(path.join(sub, `f${i}.txt`), `${version}/${i}`);
  }
  const r = spawnSync('tar', ['-czf', '-', '-C', dir, '.'], { maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error('tar failed: ' + r.stderr);
  return r.stdout;
}

// Fetches every file of `tree` from the station's page origin under /assets; gives the paths
// whose answer differs from the file.
export async function servedDifferences(origin, tree) {
  const wrong = [];
  for (const [rel, bytes] of tree) {
    const res = await fetch(`${origin}/assets/${rel.split(path.sep).map(encodeURIComponent).join('/')}`);
    const got = Buffer.from(await res.arrayBuffer());
    if (res.status !== 200 || !got.equals(bytes)) wrong.push(`${rel}: ${res.status}`);
  }
  return wrong;
}
