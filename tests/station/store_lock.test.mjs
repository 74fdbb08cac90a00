// A store that another program holds locked at start: the station waits for it instead of showing
// its error page, and has its store afterwards.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { Child, RuntimeControl, commandOf, descendantsOf, eventually, install, isMain, kPatience, tempDir } from
  '../../tools/sample-frontend/peers.mjs';
import { lockStore, seedStore, storePath } from './store_file.mjs';

const build = process.env.STATION_BUILD_DIR;

// Whether the station's worker has the store file open.
function workerHasStoreOpen(station, prefix) {
  const worker = descendantsOf(station.pid).find((p) => commandOf(p).includes('-w'));
  if (!worker) return false;
  const store = fs.realpathSync(storePath(prefix));
  try {
    return fs.readdirSync(`/proc/${worker}/fd`).some((fd) => {
      try { return fs.readlinkSync(`/proc/${worker}/fd/${fd}`) === store; } catch { return false; }
    });
  } catch { return false; }
}

test('a store locked at start is opened once the lock goes', { timeout: 600000, skip: !build && 'STATION_BUILD_DIR not set' }, async () => {
  const prefix = install(build, tempDir('store-lock'));
  seedStore(prefix, { posId: 7, posSn: 'SN-7', address: '127.0.0.1:9' });
  const controlPath = path.join(prefix, 'runtime.sock');
  const env = {
    ...process.env, TOVARINE_CONTROL: controlPath, TOVARINE_HEADLESS: '1',
    XDG_SESSION_ID: `store-lock-${process.pid}`,
  };
  const ctl = new RuntimeControl(controlPath);
  const lock = await lockStore(prefix);
  const station = new Child(path.join(prefix, 'pos'), [], { cwd: prefix, env });
  const inMain = async (code, ms) => ctl.eval(await ctl.page(isMain), code, ms);
  const redirects = () => inMain(`window.sample.messages.map((m) => m.event)
    .filter((e) => e.startsWith('event.page.redirect.'))`);
  try {
    assert.ok(await ctl.page(isMain), 'main window: ' + station.output);
    // The lock goes once the page has loaded and the station is opening its store (its worker
    // has the file open), at once, well inside the station's wait: until then the page is sent
    // nowhere.
    assert.ok(await eventually(() => workerHasStoreOpen(station, prefix), kPatience, 20),
      'the worker never opened its store');
    assert.deepEqual(await redirects(), [], 'a redirect while the store was locked');
    await lock.release();

    const login = await inMain(`window.sample.waitFor('event.page.redirect.login', ${kPatience})`);
    assert.ok(login);
    assert.deepEqual(await redirects(), ['event.page.redirect.login']);
    const bind = await inMain(`window.sample.send('event.page.getBindInfo')`);
    assert.deepEqual(bind.payload, { Errno: 0, Error: 'ok', Data: { pos_id: 7, pos_sn: 'SN-7' } });
    const log = fs.readFileSync(path.join(prefix, 'out.log'), 'utf8');
    assert.ok(!log.includes('database is locked'), 'the opening failed');
  } finally {
    await lock.release();
    await station.stop();
    fs.rmSync(prefix, { recursive: true, force: true });
  }
});
