// A flood of pushes of a type the station does not list, from outside, while eight busy loops
// share the machine's cores (a front-desk PC also runs the browser engine and the venue's other
// programs): the page's requests go on being forwarded and answered, the link's pings are
// answered during and after the flood, the worker's threads stay bounded, and every push is
// either handled or counted in a refusal line written at most once a second. Release checks that
// wait for their answer meanwhile hold up neither the flood nor the forwards, and those that do
// not fit in their queue are refused. How fast the forwards are is measured by bench/print_flood.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  BusyLoops, eventually, forward, kPatience, sleep, threadsOf, workerOf,
} from '../../tools/sample-frontend/peers.mjs';
import { startBoundStation } from './bound_station.mjs';

const build = process.env.STATION_BUILD_DIR;

const kFloodPushes = 50000;
const kFloodMs = 5000;
const kBusyLoops = 8;
const kUnlisted = 'a0000012';
// The worker's push tasks: one for each kind of push (page events, print jobs, release checks,
// the rest). Beside them the worker starts a few threads of its own on first need (the log's
// writer); a task per push would pass the bound at once.
const kPushTasks = 4;
const kThreadSpare = 4;
// The station pings 5 s after each answer. The flood starts this long after an answer, so that
// the next ping falls inside it whatever the machine's speed, short of a stall of seconds.
const kAfterPingMs = 2000;
// Beside the flood, release-check pushes whose release query the simulator answers (with an
// error) only after a while: their queue holds 4 beside the one being checked, so at least 5 of
// them are refused, and the flood is handled meanwhile.
const kVersion = 'a0002011';
const kVersionPushes = 10;
const kReleaseAnswerMs = 2000;
const kKinds = {
  [kUnlisted]: /^push queue full \(64 pushes wait\), refused pushes: (\d+) \((\d+) in all\)$/,
  [kVersion]: /^release check queue full \(4 pushes wait\), refused pushes: (\d+) \((\d+) in all\)$/,
};

// What the station's log says of the flood so far, read as text (it holds some 200,000 lines):
// the lines where pushes of the unlisted type came and pings were answered, and for each kind the
// pushes handled and the refusal lines, with the refusals they count.
function floodLog(prefix) {
  const text = fs.readFileSync(path.join(prefix, 'out.log'), 'utf8');
  const lines = text.slice(0, text.lastIndexOf('\n') + 1).split('\n');
  const out = { firstReceived: -1, lastReceived: -1, pings: [] };
  for (const type of Object.keys(kKinds)) out[type] = { handled: 0, refusals: [], refused: 0 };
  lines.forEach((line, i) => {
    if (line.includes(`req_crc: ${kUnlisted}, reply: false`)) {
      if (out.firstReceived < 0) out.firstReceived = i;
      out.lastReceived = i;
      return;
    }
    if (line.includes('wait receive, ') && line.includes('CrcID[6000001]')) return out.pings.push(i);
    for (const [type, refusal] of Object.entries(kKinds)) {
      if (line.includes('"handler: msg_id: ') && line.includes(`req_id: ${type},`)) {
        out[type].handled++;
      } else if (line.includes(' queue full (')) {
        const { msg } = JSON.parse(line);
        const m = refusal.exec(msg);
        if (m) {
          out[type].refusals.push(msg);
          out[type].refused += Number(m[1]);
        }
      }
    }
  });
  return out;
}

// The refusal lines of one kind: each counts what the previous ones did not, the first comes at
// once and the others at most one a second (`seconds` is how long they could have come for).
function checkRefusals(kind, refusal, seconds) {
  assert.ok(kind.refusals.length > 0, 'no refusal line');
  assert.equal(Number(refusal.exec(kind.refusals.at(-1))[2]), kind.refused, kind.refusals.join('\n'));
  assert.ok(kind.refusals.length <= Math.floor(seconds) + 1,
    `${kind.refusals.length} refusal lines in ${seconds} s`);
}

test('a flood of unlisted pushes beside busy loops starves neither forwards nor pings', {
  timeout: 600000,
  skip: !build && 'STATION_BUILD_DIR not set',
}, async (t) => {
  const { prefix, sim, station, login, stop } = await startBoundStation(build, 'push-flood');
  let busy = null;

  try {
    let address = '';
    await t.test('the bound station logs in', async () => { address = await login(); });

    await t.test(`${kFloodPushes} unlisted pushes in ${kFloodMs} ms beside ${kBusyLoops} busy loops`, async () => {
      const worker = workerOf(station.pid);
      assert.ok(worker, 'worker');
      await sim.call('POST', '/reply', { type: '0xa0002010', mode: 'error', delay_ms: kReleaseAnswerMs });
      busy = new BusyLoops(kBusyLoops);
      const pings = floodLog(prefix).pings.length;
      assert.ok(await eventually(() => floodLog(prefix).pings.length > pings, kPatience, 100),
        'a ping answered before the flood');
      await sleep(kAfterPingMs);

      const before = threadsOf(worker);
      let most = before;
      const sampler = setInterval(() => { most = Math.max(most, threadsOf(worker)); }, 10);
      const started = Date.now();
      let flooding = true;
      const answers = [];
      const forwards = (async () => {
        for (let i = 0; flooding; i++) {
          answers.push({ i, ...(await forward(address, 'GetMemberInfo', { member_id: i })) });
        }
      })();
      const everyPush = { [kUnlisted]: kFloodPushes, [kVersion]: kVersionPushes };
      let log;
      try {
        const [flood, checks] = await Promise.all([
          sim.call('POST', '/push', {
            type: `0x${kUnlisted}`, payload: { n: 1 }, count: kFloodPushes, within_ms: kFloodMs,
          }),
          sim.call('POST', '/push', { type: `0x${kVersion}`, payload: {}, count: kVersionPushes }),
        ]);
        assert.equal(flood.sent, kFloodPushes);
        assert.equal(checks.sent, kVersionPushes);
        // Every push ends in its debug line or in a refusal count.
        await eventually(() => {
          log = floodLog(prefix);
          return Object.entries(everyPush).every(([type, n]) => log[type].handled + log[type].refused === n);
        }, kPatience, 500);
      } finally {
        flooding = false;
        await forwards.catch(() => {});
        clearInterval(sampler);
      }
      const seconds = (Date.now() - started) / 1000;
      const flood = log[kUnlisted];
      t.diagnostic(`threads ${before} -> at most ${most}; ${answers.length} forwards, the slowest ` +
        `${Math.max(...answers.map((a) => a.ms)).toFixed(0)} ms; ${flood.handled} pushes handled, ` +
        `${flood.refused} refused in ${flood.refusals.length} lines; release checks: ` +
        `${log[kVersion].handled} handled, ${log[kVersion].refused} refused`);
      for (const [type, n] of Object.entries(everyPush)) {
        assert.equal(log[type].handled + log[type].refused, n,
          `${type}: handled ${log[type].handled}, refused ${log[type].refused}`);
      }

      assert.ok(answers.length > 0);
      for (const a of answers) {
        assert.equal(a.status, 200, JSON.stringify(a));
        assert.equal(JSON.parse(a.body).data.member_id, a.i, JSON.stringify(a));
      }

      assert.ok(log.pings.some((i) => i > log.firstReceived && i < log.lastReceived),
        'no ping was answered while the pushes came');
      assert.equal(await eventually(() => floodLog(prefix).pings.some((i) => i > log.lastReceived),
        kPatience, 500), true, 'no ping was answered after the flood');

      assert.ok(most <= before + kPushTasks + kThreadSpare, `threads: ${before} -> at most ${most}`);

      // The release checks' queue refuses whatever does not fit beside the one being checked.
      assert.ok(log[kVersion].refused >= kVersionPushes - 5, `release checks refused: ${log[kVersion].refused}`);
      checkRefusals(log[kVersion], kKinds[kVersion], seconds);
      // The flood's own queue refuses only when its task falls behind; its lines, if any, are
      // bounded all the same.
      if (flood.refused > 0) checkRefusals(flood, kKinds[kUnlisted], seconds);
    });
  } finally {
    if (busy) await busy.stop();
    await stop();
  }
});
