// The installed station's loopback page server, talked to from outside the way any local program
// could: hostile requests, each answered with its 4xx or closed cleanly while the worker keeps its
// pid; real HTTP/1.0 clients; a large body written before the answer is read.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import {
  Child, RuntimeControl, commandOf, descendantsOf, install, isMain, tempDir,
} from '../../tools/sample-frontend/peers.mjs';

const build = process.env.STATION_BUILD_DIR;

// Sends `bytes` at once and collects the answer until the server closes. With `readAfter` the
// socket reads nothing until every byte has been handed to the system. Gives the answer's text,
// its status (0 without one) and the error that ended the connection, if any.
function exchange(port, bytes, { readAfter = false, ms = 20000 } = {}) {
  return new Promise((resolve) => {
    const chunks = [];
    let error = null;
    const s = net.createConnection({ host: '127.0.0.1', port });
    const timer = setTimeout(() => { error = new Error('timeout'); s.destroy(); }, ms);
    s.on('connect', () => {
      if (readAfter) s.pause();
      s.write(bytes, () => { if (readAfter) s.resume(); });
    });
    s.on('data', (d) => chunks.push(d));
    s.on('error', (e) => { error = e; });
    s.on('close', () => {
      clearTimeout(timer);
      const answer = Buffer.concat(chunks).toString('latin1');
      const m = /^HTTP\/1\.1 (\d{3}) /.exec(answer);
      resolve({ answer, status: m ? Number(m[1]) : 0, error });
    });
  });
}

function run(cmd, args, ms = 60000) {
  return new Promise((resolve) => {
    const p = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    p.stdout.on('data', (d) => (out += d));
    p.stderr.on('data', (d) => (out += d));
    const timer = setTimeout(() => p.kill('SIGKILL'), ms);
    p.on('close', (code) => { clearTimeout(timer); resolve({ code, out }); });
  });
}

const hasAb = fs.existsSync('/usr/bin/ab');

test('page server against hostile requests and real clients', { timeout: 240000, skip: !build && 'STATION_BUILD_DIR not set' }, async (t) => {
  const prefix = install(build, tempDir('page-server'));
  const control = path.join(prefix, 'runtime.sock');
  const env = {
    ...process.env,
    XDG_SESSION_ID: `page-server-${process.pid}`,
    TOVARINE_CONTROL: control,
    TOVARINE_HEADLESS: '1',
  };
  const station = new Child(path.join(prefix, 'pos'), [], { cwd: prefix, env });
  try {
    const main = await new RuntimeControl(control).page(isMain, 60000);
    assert.ok(main, 'main window: ' + station.output);
    const port = Number(new URL(main.url).port);
    const worker = descendantsOf(station.pid).find((p) => commandOf(p).includes('-w'));
    assert.ok(worker, 'worker');
    const alive = () => fs.existsSync(`/proc/${worker}`) && commandOf(worker).includes('-w');
    const host = `Host: 127.0.0.1:${port}\r\n`;
    const get = (extra, target = '/assets/index.html') =>
      `GET ${target} HTTP/1.1\r\n${host}${extra}Connection: close\r\n\r\n`;
    const post = (fields, body = '') =>
      `POST /active/v1/pos/GetRate HTTP/1.1\r\n${host}${fields}\r\n${body}`;

    await t.test('each hostile request is answered with its 4xx or closed, the worker stays', async () => {
      const cases = [];
      for (const n of [1000, 16000, 100000, 2 << 20]) {
        cases.push([`header line of ${n} bytes`, get(`X-Long: ${'a'.repeat(n)}\r\n`), n <= 16000 ? 301 : 431]);
        cases.push([`request line of ${n} bytes`, get('', `/assets/${'r'.repeat(n)}`), n < 8000 ? 404 : 414]);
      }
      cases.push(
        ['10,000 header fields', get('X-F: v\r\n'.repeat(10000)), 431],
        ['a method of 100,000 letters', `${'M'.repeat(100000)} / HTTP/1.1\r\n${host}\r\n`, 414],
        ['malformed length', post('Content-Length: 12abc\r\n', '{}'), 400],
        ['negative length', post('Content-Length: -5\r\n'), 400],
        ['two different lengths', post('Content-Length: 2\r\nContent-Length: 3\r\n', '{}x'), 400],
        ['a length beside chunked', post('Content-Length: 2\r\nTransfer-Encoding: chunked\r\n', '2\r\n{}\r\n0\r\n\r\n'), 400],
        ['a chunk size over 64 bits', post('Transfer-Encoding: chunked\r\n', 'fffffffffffffffff\r\n{}\r\n0\r\n\r\n'), 400],
        ['a chunk extension of 100 KB', post('Transfer-Encoding: chunked\r\n', `2;e=${'x'.repeat(100000)}\r\n{}\r\n0\r\n\r\n`), 400],
        ['binary garbage', Buffer.from([0x16, 0x03, 0x01, 0x00, 0xa5, 0x01, 0x00, 0x00, 0xa1, 0x03, 0x03, 0, 0xff, 13, 10, 13, 10]), 400],
        ['an absolute-form target', `GET http://127.0.0.1:${port}/assets/index.html HTTP/1.1\r\n${host}\r\n`, 400],
        ['no Host', 'GET /assets/index.html HTTP/1.1\r\n\r\n', 400],
      );
      for (const [name, bytes, want] of cases) {
        const r = await exchange(port, bytes);
        const closedCleanly = r.status === 0 && !r.error;
        assert.ok(r.status === want || closedCleanly,
          `${name}: got ${r.status} (${r.error && r.error.code}) ${r.answer.slice(0, 120)}`);
        assert.equal(r.error, null, `${name}: ${r.error}`);
        assert.ok(alive(), `${name}: the worker ended: ${station.output.slice(-2000)}`);
      }
      const ok = await exchange(port, get(''));
      assert.equal(ok.status, 301, ok.answer.slice(0, 200));
      const page = await exchange(port, get('', '/assets/'));
      assert.equal(page.status, 200, page.answer.slice(0, 200));
      assert.ok(alive());
      // Nothing of the requests reached the log whole.
      const log = fs.readFileSync(path.join(prefix, 'out.log'), 'utf8');
      const longest = Math.max(...log.split('\n').map((l) => l.length));
      assert.ok(longest < 16384, `a log line of ${longest} bytes`);
    });

    await t.test('a 5 MiB body written before reading gets its answer, not a reset', async () => {
      const body = Buffer.alloc(5 << 20, 0x62);
      for (const [target, want, text] of [
        ['/assets/upload', 413, '413 Payload Too Large'],
        ['/active/v1/pos/GetRate', 400, '"msg":"request body too large'],
      ]) {
        const head = `POST ${target} HTTP/1.1\r\n${host}Content-Length: ${body.length}\r\n\r\n`;
        const r = await exchange(port, Buffer.concat([Buffer.from(head), body]), { readAfter: true });
        assert.equal(r.error, null, `${target}: ${r.error}`);
        assert.equal(r.status, want, r.answer.slice(0, 200));
        assert.ok(r.answer.includes(text), r.answer.slice(0, 300));
      }
      assert.ok(alive());
    });

    await t.test('HTTP/1.0 clients: curl and ab -k complete their requests', async () => {
      const url = `http://127.0.0.1:${port}/assets/`;
      const curl = await run('curl', ['--http1.0', '-sS', '-m', '10', '-o', '/dev/null', '-o', '/dev/null', '-w', '%{http_code} %{num_connects}\n', url, url]);
      assert.equal(curl.code, 0, curl.out);
      assert.equal(curl.out, '200 1\n200 1\n', 'without keep-alive each request has its connection');
      const kept = await run('curl', ['--http1.0', '-sS', '-m', '10', '-H', 'Connection: keep-alive', '-o', '/dev/null', '-o', '/dev/null', '-w', '%{http_code} %{num_connects}\n', url, url]);
      assert.equal(kept.code, 0, kept.out);
      assert.equal(kept.out, '200 1\n200 0\n', 'the second request reuses the connection');
      if (!hasAb) return t.skip('ab is not installed (apache2-utils)');
      const ab = await run('ab', ['-k', '-n', '2000', '-c', '8', '-s', '10', url], 30000);
      assert.equal(ab.code, 0, ab.out);
      assert.match(ab.out, /Complete requests:\s+2000\b/, ab.out);
      assert.match(ab.out, /Failed requests:\s+0\b/, ab.out);
      assert.match(ab.out, /Keep-Alive requests:\s+2000\b/, ab.out);
      assert.ok(alive());
    });
  } finally {
    await station.stop();
    fs.rmSync(prefix, { recursive: true, force: true });
  }
});
