// The front-end bundle across kills: a dist_new left half-removed, laid out by hand or cut off
// by a kill -9 while the station removes a prepared bundle, is never swapped in; the station
// starts with its current bundle whole. A bundle that the station prepared whole is swapped in.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  Child, RuntimeControl, commandOf, descendantsOf, eventually, kPatience, install, isMain, sleep, tempDir,
  within,
} from '../../tools/sample-frontend/peers.mjs';
import {
  VersionService, checkedUntil, countEntries, failedQueries, makeBundle, makeCerts, readTree,
  servedDifferences,
} from './fixtures.mjs';

const build = process.env.STATION_BUILD_DIR;
const skip = !build && 'STATION_BUILD_DIR not set';

// One installed program folder and the starts of its station.
class Station {
  constructor(tag, env = {}) {
    this.prefix = install(build, tempDir(tag));
    this.res = path.join(this.prefix, 'resources');
    this.sample = readTree(path.join(this.res, 'dist'));
    this.ctl = new RuntimeControl(path.join(this.prefix, 'runtime.sock'));
    this.env = {
      ...process.env, TOVARINE_CONTROL: path.join(this.prefix, 'runtime.sock'), TOVARINE_HEADLESS: '1',
      XDG_SESSION_ID: `${tag}-${process.pid}`, ...env,
    };
    this.runs = [];
  }
  status() { return JSON.parse(fs.readFileSync(path.join(this.res, 'status.json'), 'utf8')); }
  log() { return fs.readFileSync(path.join(this.prefix, 'out.log'), 'utf8'); }
  worker() { return descendantsOf(this.child.pid).find((p) => commandOf(p).includes('-w')) || 0; }

  // Waits until `done()` holds, asking again where the station's version query failed.
  checkedUntil(done, ms) {
    return checkedUntil(done, {
      log: () => this.log(), send: (e, p) => this.send(e, p), since: this.failedAtStart, ms,
    });
  }

  // Starts the station; gives the origin its main window was loaded from.
  async start() {
    this.failedAtStart = failedQueries(fs.existsSync(path.join(this.prefix, 'out.log')) ? this.log() : '');
    this.child = new Child(path.join(this.prefix, 'pos'), [], { cwd: this.prefix, env: this.env });
    this.runs.push(this.child);
    this.main = await this.ctl.page(isMain, kPatience);
    assert.ok(this.main, 'main window: ' + this.child.output);
    this.below = descendantsOf(this.child.pid).map((pid) => ({ pid, cmd: commandOf(pid).join(' ') }));
    return new URL(this.main.url).origin;
  }
  send(event, payload) {
    return this.ctl.eval(this.main, `window.sample.send(${JSON.stringify(event)}, ${JSON.stringify(payload)})`, 60000);
  }
  // Ends the running station through its stop event.
  async stop() {
    const worker = this.worker();
    const stopper = new Child(path.join(this.prefix, 'pos'), ['-stop'], { cwd: this.prefix, env: this.env });
    await stopper.exited;
    const end = await within(this.child.exited, kPatience);
    assert.deepEqual(end, { code: 0, signal: null });
    // The worker holds the one-instance guard until its very end: a start before that would
    // only hand its note to the station that is going.
    assert.ok(await eventually(() => !worker || !fs.existsSync(`/proc/${worker}`), kPatience), 'the worker ended');
    await this.endLeftovers();
  }
  // Ends what a killed worker may leave (its runtime and browser), by id.
  async endLeftovers() {
    const alive = () => (this.below || []).filter((p) => commandOf(p.pid).join(' ') === p.cmd);
    await eventually(() => alive().length === 0, kPatience);
    for (const p of alive()) { try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone */ } }
  }
  async close() {
    for (const c of this.runs) await c.stop();
    await this.endLeftovers().catch(() => {});
    fs.rmSync(this.prefix, { recursive: true, force: true });
  }
}

test('a dist_new half removed by hand is removed at start, and dist is served whole', { timeout: 600000, skip }, async (t) => {
  const cases = [
    { name: 'without dist_back', back: false, ready: { version: '8' } },
    { name: 'with dist_back', back: true, ready: { version: '8', entries: 61 } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const st = new Station('bundle-halfway');
      try {
        // Bundle 8 of 61 entries in dist_new, 31 of them gone.
        const scratch = tempDir('bundle-8');
        makeBundle(scratch, path.join(st.res, 'dist'), 8, 61 - st.sample.size - 3);
        fs.cpSync(scratch, path.join(st.res, 'dist_new'), { recursive: true });
        fs.rmSync(scratch, { recursive: true, force: true });
        assert.equal(countEntries(path.join(st.res, 'dist_new')), 61);
        const filler = path.join(st.res, 'dist_new', 'filler', '0');
        for (const f of fs.readdirSync(filler).slice(0, 31)) fs.rmSync(path.join(filler, f));
        if (c.back) fs.cpSync(path.join(st.res, 'dist'), path.join(st.res, 'dist_back'), { recursive: true });
        fs.writeFileSync(path.join(st.res, 'status.json'), JSON.stringify({ ready: c.ready, now: { version: '1' } }));

        const origin = await st.start();
        assert.deepEqual(await servedDifferences(origin, st.sample), []);
        assert.equal((await fetch(`${origin}/assets/bundle.txt`)).status, 404, 'nothing of bundle 8 served');
        assert.ok(!fs.existsSync(path.join(st.res, 'dist_new')), 'dist_new removed');
        assert.equal(fs.existsSync(path.join(st.res, 'dist_back')), c.back);
        assert.deepEqual(st.status(), { ready: {}, now: { version: '1' } });
        assert.match(st.log(), /incomplete resource dist_new of version 8 removed: 30 entries, (none|\d+) recorded/);
        await st.stop();
      } finally {
        await st.close();
      }
    });
  }
});

test('a kill -9 while a prepared bundle is removed leaves the current bundle; a whole one is swapped in', { timeout: 600000, skip }, async (t) => {
  const certs = tempDir('bundle-certs');
  const st = new Station('bundle-kill');
  const svc = new VersionService(certs);
  st.env.SSL_CERT_FILE = makeCerts(st.prefix, certs);
  try {
    if (!(await svc.start())) {
      t.skip('127.0.0.1:9 cannot be bound here');
      return;
    }
    // Bundle 2 is large, so that its removal takes a while; bundle 3 is small.
    const scratch = tempDir('bundles');
    const base = path.join(st.res, 'dist');
    svc.bundles.set('web-2.tar.gz', makeBundle(path.join(scratch, '2'), base, 2, 8000));
    svc.bundles.set('web-3.tar.gz', makeBundle(path.join(scratch, '3'), base, 3, 10));
    const tree3 = readTree(path.join(scratch, '3'));
    const filler = path.join(st.res, 'dist_new', 'filler');

    await t.test('the check at start prepares bundle 2 and records its entries', async () => {
      svc.announce(2, 'web-2.tar.gz');
      await st.start();
      assert.ok(await st.checkedUntil(() => { try { return st.status().ready.version === '2'; } catch { return false; } }, 300000),
        'bundle 2 prepared: ' + st.log().slice(-2000));
      assert.equal(st.status().ready.entries, countEntries(path.join(st.res, 'dist_new')));
      assert.match(st.status().ready.manifest, /^[0-9a-f]{64}$/, 'the sizes of its files recorded');
    });

    await t.test('a kill -9 during the removal of bundle 2', async () => {
      svc.announce(3, 'web-3.tar.gz');
      const worker = st.worker();
      const full = fs.readdirSync(filler).length;
      st.send('event.page.checkUpdate', {}).catch(() => {});  // ends with the worker
      let left = full;
      const until = Date.now() + 60000;
      while (Date.now() < until) {
        try { left = fs.readdirSync(filler).length; } catch { left = 0; }
        if (left < full) break;
        await sleep(1);
      }
      process.kill(worker, 'SIGKILL');
      assert.ok(left > 0 && left < full, `the kill came during the removal (${left} of ${full} folders left)`);
      assert.ok(fs.existsSync(filler), 'a partial dist_new is left');
      const end = await within(st.child.exited, kPatience);
      assert.deepEqual(end, { code: 0, signal: null }, 'the supervisor ends with its worker');
      await st.endLeftovers();
    });

    await t.test('the next start serves the current bundle whole', async () => {
      svc.announce(1, 'web-3.tar.gz');  // nothing new
      const asked = svc.queries;
      const origin = await st.start();
      // The start's own check must have had its answer before the next release is announced.
      assert.ok(await st.checkedUntil(() => svc.queries > asked, 180000), 'the start asked the version service');
      assert.deepEqual(await servedDifferences(origin, st.sample), []);
      assert.equal((await fetch(`${origin}/assets/bundle.txt`)).status, 404);
      assert.deepEqual(st.status().ready, {});
      assert.equal(st.status().now.version, '1');
    });

    await t.test('bundle 3 prepared whole is swapped in at the next start', async () => {
      svc.announce(3, 'web-3.tar.gz');
      const answer = await st.send('event.page.checkUpdate', {});
      assert.equal(answer.payload.Data?.level, 1, JSON.stringify(answer.payload));
      await st.stop();
      const origin = await st.start();
      assert.deepEqual(await servedDifferences(origin, tree3), []);
      assert.equal(st.status().now.version, '3');
      await st.stop();
    });
  } finally {
    await svc.stop();
    await st.close();
    fs.rmSync(certs, { recursive: true, force: true });
  }
});
