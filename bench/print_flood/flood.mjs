// Forwarding latency under a flood of pushes: the page's requests forwarded one after the other,
// first alone, then while the proxy simulator pushes at the given rate (print jobs for a printer
// that does not exist with no spooler, or pushes of another type), as the slowest and the
// 99th-percentile round trip of each, and the flood's figures as a ratio of the quiet ones.
// With busy loops, both runs share the machine's cores with them.
//
//   node bench/print_flood/flood.mjs <build folder> [pushes] [within ms] [type] [busy loops]
import path from 'node:path';

import { BusyLoops, forward, tempDir } from '../../tools/sample-frontend/peers.mjs';
import { openStation } from '../common/station.mjs';

const build = path.resolve(process.argv[2] || 'build/rel');
const pushes = Number(process.argv[3] || 10000);
const withinMs = Number(process.argv[4] || 1000);
const type = process.argv[5] || '0xa0000011';
const busyLoops = Number(process.argv[6] || 0);
const quietForwards = 500;
// The print job of the flood; any other type carries a small object.
const payload = type === '0xa0000011' ? { name: 'nope', cmd: ['x'] } : { n: 1 };

// One forward's round trip in ms; a forward that is not answered with 200 ends the run.
async function timedForward(address, i) {
  const r = await forward(address, 'GetMemberInfo', { member_id: i });
  if (r.status !== 200) throw new Error(`forward answered ${r.status}: ${r.body}`);
  return r.ms;
}

function figures(ms) {
  const sorted = [...ms].sort((a, b) => a - b);
  const p99 = sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))];
  return { forwards: sorted.length, p99_ms: +p99.toFixed(2),
    slowest_ms: +sorted[sorted.length - 1].toFixed(2) };
}

// No spooler at all: every job fails at once, so the flood measures the push path only.
process.env.CUPS_SERVER = path.join(tempDir('print-flood-spooler'), 'none.sock');
const { address, sim, stop } = await openStation(build, 'print-flood');
const busy = busyLoops > 0 ? new BusyLoops(busyLoops) : null;
try {
  const quiet = [];
  for (let i = 0; i < quietForwards; i++) quiet.push(await timedForward(address, i));
  const flood = [];
  let flooding = true;
  const forwards = (async () => {
    for (let i = 0; flooding; i++) flood.push(await timedForward(address, i));
  })();
  try {
    await sim.call('POST', '/push', { type, payload, count: pushes, within_ms: withinMs });
  } finally {
    flooding = false;
    await forwards;
  }
  const q = figures(quiet);
  const f = figures(flood);
  console.log(JSON.stringify({
    pushes, within_ms: withinMs, type, busy_loops: busyLoops, quiet: q, flood: f,
    p99_ratio: +(f.p99_ms / q.p99_ms).toFixed(2),
    slowest_ratio: +(f.slowest_ms / q.slowest_ms).toFixed(2),
  }));
} finally {
  if (busy) await busy.stop();
  await stop();
}
