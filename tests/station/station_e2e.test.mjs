// The station from an installed folder, with the runtime stand-in (headless Chromium), the proxy
// simulator and a private cupsd: first start and binding, restart, login, pushes, printing,
// forwarding, the second start, and the tray's quit.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  Child, Cupsd, ProxySim, RuntimeControl, descendantsOf, commandOf, eventually, kPatience, install, isMain,
  isSecondary, stationLogLines, tempDir, within,
} from '../../tools/sample-frontend/peers.mjs';

const build = process.env.STATION_BUILD_DIR;
const shots = process.env.STATION_SCREENSHOTS || '';

function workerOf(supervisor) {
  return descendantsOf(supervisor.pid).find((p) => commandOf(p).includes('-w')) || 0;
}

test('station end to end', { timeout: 600000, skip: !build && 'STATION_BUILD_DIR not set' }, async (t) => {
  const prefix = install(build, tempDir('station'));
  const cupsd = Cupsd.available() ? await new Cupsd().start() : null;
  if (cupsd) await cupsd.addRawQueue('counter');
  const sim = await new ProxySim(path.join(prefix, 'tools', 'proxy-sim')).start();
  const controlPath = path.join(prefix, 'runtime.sock');
  // Every name that the station's programs (and the runtime with its browser) hand to the
  // resolver is written down: only loopback names may be there (see the last step).
  const resolverLog = path.join(prefix, 'resolver.log');
  const env = {
    ...process.env,
    XDG_SESSION_ID: `station-e2e-${process.pid}`,
    LD_PRELOAD: path.join(build, 'tests', 'resolver_probe', 'libresolver_probe.so'),
    CORVANE_RESOLVER_LOG: resolverLog,
    ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'verify_asan_link_order=0'].filter(Boolean).join(':'),
    SSL_CERT_FILE: sim.ca,
    TOVARINE_CONTROL: controlPath,
    TOVARINE_HEADLESS: '1',
    ...(cupsd ? { CUPS_SERVER: cupsd.socket } : {}),
  };
  const ctl = new RuntimeControl(controlPath);
  const station = new Child(path.join(prefix, 'pos'), [], { cwd: prefix, env });
  const main = () => ctl.page(isMain);
  const inMain = async (code, ms) => ctl.eval(await main(), code, ms);
  const send = (event, payload) =>
    inMain(`window.sample.send(${JSON.stringify(event)}, ${JSON.stringify(payload)})`);
  const shot = async (win, name) => { if (shots && win) await ctl.screenshot(win, path.join(shots, name)); };

  try {
    await t.test('first start: the unbound station is sent to the initialisation view', async () => {
      assert.ok(await main(), 'main window: ' + station.output);
      const init = await inMain(`window.sample.waitFor('event.page.redirect.init', ${kPatience})`);
      assert.match(init.payload, /^([0-9a-f]{2}:){5}[0-9a-f]{2}$|^$/);
      await shot(await main(), 'init.png');
    });

    await t.test('a login before binding is refused', async () => {
      const a = await send('event.page.Logged', { token: 'early' });
      assert.deepEqual(a.payload, { Errno: -400, Error: 'code: 400001, msg: 未初始化', Data: null });
    });

    await t.test('binding, then a restart leads to the login view', async () => {
      const a = await send('event.page.init', { pos_id: 7, pos_sn: 'SN-7', proxy_address: sim.address });
      assert.equal(a.payload.Errno, 0, JSON.stringify(a));
      const first = workerOf(station);
      // The worker answers and then ends its windows; the answer may lose that race.
      const restart = await send('event.page.update', { level: 1 }).catch((e) => {
        if (/closed/.test(String(e))) return null;
        throw e;
      });
      if (restart) assert.equal(restart.payload.Errno, 0);
      const second = await eventually(() => { const w = workerOf(station); return w && w !== first ? w : 0; }, kPatience);
      assert.ok(second, 'a new worker was started');
      assert.equal(station.proc.exitCode, null, 'the supervisor runs on');
      const login = await eventually(async () => {
        try { return await inMain(`window.sample.waitFor('event.page.redirect.login', 2000)`); } catch { return null; }
      }, kPatience);
      assert.ok(login, 'redirect.login after the restart');
    });

    await t.test('refused and accepted logins; the secondary window opens and is placed', async () => {
      await sim.call('POST', '/login', { accept: false });
      const refused = await send('event.page.Logged', { token: 'bad' });
      assert.deepEqual(refused.payload, { Errno: -400, Error: 'code: 500, msg: 账号或密码错误', Data: null });
      await sim.call('POST', '/login', { accept: true });
      const ok = await send('event.page.Logged', { token: 'tok en/+' });
      assert.equal(ok.payload.Errno, 0, JSON.stringify(ok));
      assert.match(ok.payload.Data.address, /^http:\/\/127\.0\.0\.1:\d+$/);
      assert.equal(typeof ok.payload.Data.version, 'string');
      const secondary = await ctl.page(isSecondary, kPatience);
      assert.ok(secondary, 'secondary window');
      assert.ok(secondary.url.endsWith('/assets/index.html#/floatwindow?token=tok%20en%2F%2B'), secondary.url);
      const placed = await eventually(async () => {
        const w = await ctl.window(isSecondary);
        return w && w.bounds.x === 1520 && w.bounds.y === 240 ? w : null;
      }, kPatience);
      assert.ok(placed, 'secondary at 1520, 240');
      assert.equal(await ctl.eval(secondary, 'window.sample.state.hasToken'), true);
      // The token reaches no log line in the clear.
      const log = fs.readFileSync(path.join(prefix, 'out.log'), 'utf8');
      assert.ok(!log.includes('tok en/+') && !log.includes('tok%20en'), 'token in the log');
    });

    await t.test('the link state reaches both windows', async () => {
      for (const test of [isMain, isSecondary]) {
        const w = await ctl.window(test);
        const m = await ctl.eval(w, `window.sample.waitFor('event.page.proxyStateChg', ${kPatience})`);
        assert.match(m.payload, /^\{"state": [1-3]\}$/);
      }
      await shot(await main(), 'main.png');
      await shot(await ctl.window(isSecondary), 'secondary.png');
    });

    await t.test('the debug items of the application menu toggle the developer tools', async () => {
      const st = await ctl.state();
      const items = st.menus.flatMap((m) => m.items || []).map((i) => i.options || {});
      for (const [label, acc] of [['Debug1', 'Control+d+m'], ['Debug2', 'Control+d+s']]) {
        const it = items.find((o) => o.label === label);
        assert.ok(it, label);
        assert.equal(it.type, 'checkbox');
        assert.equal(it.accelerator, acc);
      }
      await ctl.clickLabel('Debug1');
      assert.equal(await eventually(async () => (await ctl.window(isMain)).devTools === true, kPatience), true);
      await ctl.clickLabel('Debug1');
      assert.equal(await eventually(async () => (await ctl.window(isMain)).devTools === false, kPatience), true);
    });

    await t.test('a push reaches the main page', async () => {
      await sim.push('0xa0000002', { a: 1 });
      const m = await inMain(`window.sample.waitFor('event.page.addMemDep', ${kPatience})`);
      assert.equal(m.payload, '{"a":1}');
    });

    await t.test('a frame-sized word in a push and a 1 MiB word in a page message', async () => {
      const worker = workerOf(station);
      // As long as a frame allows: 204800 bytes less the request header and the JSON around it.
      const word = 'w'.repeat(204800 - 13 - 64);
      await sim.push('0xa0000003', { token: 'push-secret-1', w: word });
      const m = await inMain(`window.sample.waitFor('event.page.subMemBal', ${kPatience})`);
      assert.equal(JSON.parse(m.payload).w.length, word.length);
      const a = await inMain(`window.sample.send('event.page.log_info',
        { password: 'page-secret-2', w: 'x'.repeat(1 << 20) })`, 30000);
      assert.equal(a.payload.Errno, 0, JSON.stringify(a).slice(0, 200));
      assert.equal(workerOf(station), worker, 'the worker kept its pid');
      const r = await inMain(`window.sample.forward('GetMemberInfo', {"member_id": 2})`);
      assert.equal(r.status, 200, JSON.stringify(r));
      const msgs = stationLogLines(prefix).map((l) => l.msg);
      assert.ok(!msgs.some((s) => s.includes('push-secret-1') || s.includes('page-secret-2')),
        'a secret in the log');
      // Masked, then clipped to the log's line limit (16 KiB) with the length it had.
      const clipped = (s) => s.length <= 16 * 1024 + 32 && /\.\.\.\(\d+ bytes\)$/.test(s);
      assert.ok(msgs.some((s) => s.startsWith('Sending to Tovarine: ') && s.includes('subMemBal') &&
        s.includes('\\"token\\":\\"***\\"') && s.includes(word.slice(0, 4096)) && clipped(s)),
        'the masked push line');
      assert.ok(msgs.some((s) => s.startsWith('front log\t') && s.includes('"password":"***"') &&
        s.includes('x'.repeat(4096)) && clipped(s)), 'the masked page line');
    });

    await t.test('a forwarded request comes back from the proxy service', async () => {
      const r = await inMain(`window.sample.forward('GetMemberInfo', {"member_id": 1})`);
      assert.equal(r.status, 200, JSON.stringify(r));
      const body = JSON.parse(r.body);
      assert.equal(body.code, 200, r.body);
    });

    await t.test('a print push leaves its raw bytes in the queue', { skip: !cupsd && 'no private cupsd' }, async () => {
      await sim.push('0xa0000011', { name: 'counter', cmd: ['中文', 'abc'] });
      const want = Buffer.from('D6D0CEC40D0A6162630D0A', 'hex');
      const got = await cupsd.waitBytes(want.length);
      assert.equal(got.toString('hex'), want.toString('hex'));
    });

    await t.test('a second start shows the windows of the first worker', async () => {
      const w = await main();
      await ctl.close(w);  // the main window hides on close
      assert.equal(await eventually(async () => (await main()).shown === false, kPatience), true);
      const second = new Child(path.join(prefix, 'pos'), [], { cwd: prefix, env });
      const end = await within(second.exited, kPatience);
      assert.deepEqual(end, { code: 0, signal: null });
      assert.equal(await eventually(async () => (await main()).shown === true, kPatience), true);
    });

    await t.test('the tray quit ends everything with status 0', async () => {
      const below = descendantsOf(station.pid);
      await ctl.clickLabel('退出');
      const end = await within(station.exited, kPatience);
      assert.deepEqual(end, { code: 0, signal: null });
      // What ran below it ends too, however slowly the machine lets it.
      const alive = () => below.filter((p) => fs.existsSync(`/proc/${p}`) && commandOf(p).length);
      await eventually(() => alive().length === 0, kPatience);
      assert.deepEqual(alive().map((p) => commandOf(p).join(' ')), []);
    });

    await t.test('no name lookup left the machine', async () => {
      const asked = fs.readFileSync(resolverLog, 'utf8').split('\n').filter(Boolean)
        .map((l) => l.split(' '));
      assert.ok(asked.some(([prog]) => prog === 'pos'), 'the probe saw the station');
      const loopback = (h) => h === 'localhost' || h === '::1' || /^127\.\d+\.\d+\.\d+$/.test(h);
      assert.deepEqual(asked.filter(([, host]) => !loopback(host)), []);
    });
  } finally {
    await station.stop();
    await sim.stop();
    if (cupsd) await cupsd.stop();
    if (!shots) fs.rmSync(prefix, { recursive: true, force: true });
  }
});
