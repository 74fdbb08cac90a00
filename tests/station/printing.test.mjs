// Printing from outside: a flood of print pushes for a printer that does not exist with no
// spooler, while the page's requests go on being forwarded and answered (how fast is measured by
// bench/print_flood); then a spooler that accepts and never
// answers (a stopped cupsd), which fails the job and the printer list within their limit, and the
// next job prints once it is back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  Cupsd, eventually, forward, kPatience, rssKiB, stationLogLines, threadsOf, workerOf,
} from '../../tools/sample-frontend/peers.mjs';
import { startBoundStation } from './bound_station.mjs';

const build = process.env.STATION_BUILD_DIR;

const kFloodPushes = 10000;
const kFloodMs = 1000;
// The worker's threads while the flood lasts: about 25 of its own and the push tasks that run at
// one moment. A thread per waiting job would pass it at once.
const kThreadLimit = 100;
// The spooler's call limit in this test (the station's own is 10 s).
const kCallLimitMs = 1000;
// The full print queue's line: how many pushes it refused since its previous line.
const kRefused = /^fault to print, err: print queue full \(64 jobs wait\), refused pushes: (\d+) \(\d+ in all\)$/;

function logMessages(prefix) {
  return stationLogLines(prefix).map((l) => l.msg);
}

// A duration of the access log ("1.503ms", "850.2µs", "2.5s", "1m30s") in milliseconds.
function durationMs(text) {
  let ms = 0;
  for (const [, n, unit] of text.matchAll(/([\d.]+)(ns|µs|ms|s|m|h)/g)) {
    ms += Number(n) * { ns: 1e-6, µs: 1e-3, ms: 1, s: 1e3, m: 6e4, h: 3.6e6 }[unit];
  }
  return ms;
}

test('printing under a flood and with a spooler that never answers', {
  timeout: 600000,
  skip: (!build && 'STATION_BUILD_DIR not set') || (!Cupsd.available() && 'no private cupsd'),
}, async (t) => {
  const cupsd = await new Cupsd().start();
  await cupsd.addRawQueue('counter');
  // The station's spooler: a link to the private cupsd's socket while it is there, and no
  // spooler at all while it is not.
  const spoolerOf = (prefix) => path.join(prefix, 'spooler.sock');
  const { prefix, sim, station, send, login, stop } = await startBoundStation(build, 'printing',
    (dir) => ({ CUPS_SERVER: spoolerOf(dir), POS_SPOOLER_CALL_LIMIT_MS: String(kCallLimitMs) }));
  const spooler = spoolerOf(prefix);
  const printJob = (name, cmd) => sim.push('0xa0000011', { name, cmd });

  try {
    let address = '';
    await t.test('the bound station logs in', async () => { address = await login(); });

    await t.test(`${kFloodPushes} print pushes in ${kFloodMs} ms hold no thread each`, async () => {
      const worker = workerOf(station.pid);
      assert.ok(worker, 'worker');
      const before = { threads: threadsOf(worker), rss: rssKiB(worker) };
      let most = before.threads;
      let mostRss = before.rss;
      const sampler = setInterval(() => {
        most = Math.max(most, threadsOf(worker));
        mostRss = Math.max(mostRss, rssKiB(worker));
      }, 10);
      // Every push is handled by the print task or counted in a refusal line of the full queue.
      const handled = () => logMessages(prefix).reduce((n, m) => {
        if (m.startsWith('handler: ') && m.includes('req_id: a0000011')) return n + 1;
        return n + Number(kRefused.exec(m)?.[1] ?? 0);
      }, 0);
      let flooding = true;
      const answers = [];
      const forwards = (async () => {
        for (let i = 0; flooding; i++) {
          answers.push(await forward(address, 'GetMemberInfo', { member_id: i }));
        }
      })();
      try {
        const sent = await sim.call('POST', '/push', {
          type: '0xa0000011', payload: { name: 'nope', cmd: ['x'] }, count: kFloodPushes,
          within_ms: kFloodMs,
        });
        assert.equal(sent.sent, kFloodPushes);
        assert.equal(await eventually(() => handled() === kFloodPushes, kPatience, 200), true,
          `pushes handled: ${handled()}`);
      } finally {
        flooding = false;
        await forwards;
        clearInterval(sampler);
      }
      // A forward's access line is written after its answer, so the last one may still be on its
      // way.
      const access = () => logMessages(prefix).filter((m) => m.startsWith('access  /active/v1/pos/'));
      await eventually(() => access().length >= answers.length, kPatience, 20);
      const costs = access().map((m) => durationMs(/cost:(\S+)/.exec(m)[1]));
      const refused = logMessages(prefix).reduce((n, m) => n + Number(kRefused.exec(m)?.[1] ?? 0), 0);
      t.diagnostic(`threads ${before.threads} -> at most ${most}; RSS ${before.rss} -> at most ` +
        `${mostRss} KiB; ${answers.length} forwards, the slowest ${Math.max(...costs)} ms; ` +
        `${refused} pushes refused`);
      assert.ok(most < kThreadLimit, `threads: at most ${most}`);
      assert.ok(answers.length > 0);
      for (const a of answers) assert.equal(a.status, 200, JSON.stringify(a));
      assert.equal(costs.length, answers.length);
      assert.ok(logMessages(prefix).some((m) => m.startsWith('fault to print, err: ') &&
        m.includes('spooler')), 'the jobs failed for want of a spooler');
    });

    await t.test('a spooler that never answers fails the job and the list; the next job prints', async () => {
      fs.symlinkSync(cupsd.socket, spooler);
      process.kill(cupsd.child.pid, 'SIGSTOP');
      try {
        await printJob('counter', ['lost']);
        const list = await send('event.page.listPrinter');
        assert.equal(list.payload.Errno, -401, JSON.stringify(list));
        assert.equal(list.payload.Error, 'list printers: print spooler did not answer in time');
        const failed = 'fault to print, err: open printer "counter": print spooler did not answer in time';
        assert.equal(await eventually(() => logMessages(prefix).includes(failed), kPatience, 100), true);
      } finally {
        process.kill(cupsd.child.pid, 'SIGCONT');
      }
      await printJob('counter', ['abc']);
      const got = await cupsd.waitBytes(5);
      assert.equal(got.toString(), 'abc\r\n');
      const list = await send('event.page.listPrinter');
      assert.deepEqual(list.payload, { Errno: 0, Error: 'ok', Data: { list: ['counter'], select: '' } });
    });
  } finally {
    await stop();
    await cupsd.stop();
  }
});
