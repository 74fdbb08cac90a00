// CPU time and wake-ups of the idle worker with both windows open, from /proc, over an idle span,
// with the proxy simulator and the runtime stand-in. The runtime and Chromium are other processes
// and are not counted.
//
//   node bench/station_idle/idle.mjs <build folder> [idle seconds]
import fs from 'node:fs';
import path from 'node:path';

import { sleep } from '../../tools/sample-frontend/peers.mjs';
import { openStation } from '../common/station.mjs';

const build = path.resolve(process.argv[2] || 'build/rel');
const idle = Number(process.argv[3] || 60);
const ticks = 100;  // USER_HZ on Linux

// CPU ticks (user + system) of the whole process.
function cpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(f[11]) + Number(f[12]);
}

// Context switches of every thread: tid -> {name, n}.
function switches(pid) {
  const out = new Map();
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const s = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
      const v = Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(s)[1]);
      const nv = Number(/^nonvoluntary_ctxt_switches:\s+(\d+)/m.exec(s)[1]);
      const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      out.set(tid, { name, n: v + nv });
    } catch { /* the thread ended */ }
  }
  return out;
}

const { worker, stop } = await openStation(build, 'station-idle');
try {
  await sleep(15000);  // past the first pings and the release check
  const cpu0 = cpuTicks(worker);
  const sw0 = switches(worker);
  const t0 = Date.now();
  await sleep(idle * 1000);
  const seconds = (Date.now() - t0) / 1000;
  const cpu = (cpuTicks(worker) - cpu0) / ticks;
  const sw1 = switches(worker);
  let wakeups = 0;
  const threads = [];
  for (const [tid, { name, n }] of sw1) {
    const d = n - (sw0.get(tid)?.n ?? 0);
    wakeups += d;
    if (d > 0) threads.push({ tid, name, per_s: +(d / seconds).toFixed(2) });
  }
  threads.sort((a, b) => b.per_s - a.per_s);
  console.log(JSON.stringify({
    idle_s: +seconds.toFixed(1),
    cpu_share_of_one_core_percent: +((100 * cpu) / seconds).toFixed(3),
    wakeups_per_s: +(wakeups / seconds).toFixed(2),
    threads: sw1.size,
    busiest: threads.slice(0, 8),
  }));
} finally {
  await stop();
}
