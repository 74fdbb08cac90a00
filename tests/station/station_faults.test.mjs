// The station under bad input from outside and a stop from outside, in one run: a conf.yml whose
// log level names no level, a 64 MB answer of the version service, a release whose updater
// value holds CR LF, and a SIGTERM to the supervisor alone.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  Child, ProxySim, RuntimeControl, commandOf, descendantsOf, eventually, kPatience, install, isMain,
  processesWithEnv, stationLogLines, tempDir, within,
} from '../../tools/sample-frontend/peers.mjs';
import { VersionService, checkedUntil } from './fixtures.mjs';

const build = process.env.STATION_BUILD_DIR;
// Under the address sanitizer a process's resident set holds the sanitizer's own shadow memory
// and quarantine, so it says nothing about what the station keeps.
const sanitized = !!build &&
  /-fsanitize=[^\n]*address/.test(fs.readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8'));

const exeName = (pid) => {
  try { return path.basename(fs.readlinkSync(`/proc/${pid}/exe`)); } catch { return ''; }
};
const statusKiB = (pid, key) => {
  const m = new RegExp(`${key}:\\s+(\\d+)`).exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
};

test('the station under bad input and a SIGTERM from outside', { timeout: 600000, skip: !build && 'STATION_BUILD_DIR not set' }, async (t) => {
  const prefix = install(build, tempDir('station-faults'));
  const session = `station-faults-${process.pid}`;
  const sim = await new ProxySim(path.join(prefix, 'tools', 'proxy-sim')).start();
  const svc = new VersionService(sim.dir);
  const served = await svc.start();
  svc.answer = { size: 64 << 20 };
  // A release whose updater value would add a section to the updater's settings.
  await sim.call('POST', '/reply', {
    type: '0xa0002010', mode: 'fixed',
    payload: { version_number: '9.9.9.9', version_hash: 'x', xml_down_url: 'http://127.0.0.1:1/pos.xml\r\n[UPDATER]\r\nrunmode=full' },
  });
  fs.writeFileSync(path.join(prefix, 'conf.yml'), 'logger:\n  level: verbose\n');
  const ini = path.join(prefix, 'update', 'updater.ini');
  const iniBefore = Buffer.from('[UPDATER]\r\nrunmode=hidden\r\n\r\n');
  fs.writeFileSync(ini, iniBefore);

  const controlPath = path.join(prefix, 'runtime.sock');
  const env = {
    ...process.env, XDG_SESSION_ID: session, SSL_CERT_FILE: sim.ca, TOVARINE_CONTROL: controlPath,
    TOVARINE_HEADLESS: '1', POS_FIRST_CHECK_DELAY_MS: '200',
  };
  const ctl = new RuntimeControl(controlPath);
  const station = new Child(path.join(prefix, 'pos'), [], { cwd: prefix, env });
  const log = () => fs.readFileSync(path.join(prefix, 'out.log'), 'utf8');
  const worker = () => descendantsOf(station.pid).find((p) => commandOf(p).includes('-w')) || 0;
  let main = null;
  const send = (event, payload) =>
    ctl.eval(main, `window.sample.send(${JSON.stringify(event)}, ${JSON.stringify(payload)})`);

  try {
    await t.test('level: verbose: the station starts at the debug level and says why', async () => {
      main = await ctl.page(isMain, kPatience);
      assert.ok(main, 'main window: ' + station.output);
      const lines = stationLogLines(prefix);
      assert.ok(lines.some((l) => l.lv === 'warn' &&
        l.msg === 'conf.yml: logger level "verbose" names no level: the default level debug is used'));
      assert.ok(lines.some((l) => l.lv === 'debug' && l.msg.startsWith('version ')));
    });

    await t.test('a 64 MB version answer is refused; the worker stays under 100 MB', { skip: !served && '127.0.0.1:9 cannot be bound here' }, async () => {
      // The check that follows the windows' start.
      assert.ok(await checkedUntil(() => log().includes('answer larger than 1048576 bytes refused'),
        { log, send, since: 0, ms: kPatience }), log().slice(-2000));
      const peak = statusKiB(worker(), 'VmHWM');
      t.diagnostic(`worker's peak resident set ${peak} KiB`);
      assert.ok(peak > 0, `peak ${peak} KiB`);
      if (!sanitized) assert.ok(peak < 100 * 1024, `peak ${peak} KiB`);
    });

    await t.test('a release value with CR LF starts no updater and leaves updater.ini as it was', async () => {
      assert.equal((await send('event.page.init', { pos_id: 3, pos_sn: 'SN-3', proxy_address: sim.address })).payload.Errno, 0);
      assert.equal((await send('event.page.Logged', { token: 't' })).payload.Errno, 0);
      const refused = 'checkVersionUpdate: failed to create updater config: the value of url holds a line break: refused';
      assert.ok(await eventually(() => log().includes(refused), kPatience), log().slice(-2000));
      assert.ok(fs.readFileSync(ini).equals(iniBefore), 'updater.ini unchanged');
      const updaters = () => processesWithEnv('XDG_SESSION_ID', session).filter((p) => exeName(p) === 'Brelvo');
      assert.deepEqual(updaters(), []);

      // The same value without the line break is written (the digests match: no updater).
      await sim.call('POST', '/reply', {
        type: '0xa0002010', mode: 'fixed',
        payload: { version_number: '9.9.9.9', version_hash: '', xml_down_url: 'http://127.0.0.1:1/pos.xml' },
      });
      await sim.push('0xa0002011', {});
      assert.ok(await eventually(() => fs.readFileSync(ini, 'latin1').includes('\r\nurl=http://127.0.0.1:1/pos.xml\r\n'), kPatience));
      assert.deepEqual(updaters(), []);
    });

    await t.test('SIGTERM to the supervisor ends every process of the station', async () => {
      const below = descendantsOf(station.pid).map((pid) => ({ pid, cmd: commandOf(pid).join(' ') }));
      assert.ok(below.some((p) => p.cmd.includes('-w')), 'a worker');
      assert.ok(below.some((p) => /chrom/i.test(p.cmd)), 'a browser: ' + below.map((p) => p.cmd).join('\n'));
      process.kill(station.pid, 'SIGTERM');
      const end = await within(station.exited, kPatience);
      assert.deepEqual(end, { code: 0, signal: null });
      const alive = () => below.filter((p) => commandOf(p.pid).join(' ') === p.cmd);
      await eventually(() => alive().length === 0, kPatience);
      assert.deepEqual(alive().map((p) => p.cmd), []);
      assert.match(log(), /receive signal: SIGTERM/);
    });
  } finally {
    await station.stop();
    await svc.stop();
    await sim.stop();
    fs.rmSync(prefix, { recursive: true, force: true });
  }
});
