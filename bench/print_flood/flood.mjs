// Forwarding latency under a flood of print pushes: the page's requests forwarded one after the
// other, first alone, then while the proxy simulator pushes print jobs at the given rate for a
// printer that does not exist (no spooler), as the slowest and the 99th-percentile round trip of
// each, and the flood's figures as a ratio of the quiet ones.
//
//   node bench/print_flood/flood.mjs <build folder> [pushes] [within ms]
import http from 'node:http';
import path from 'node:path';

import { tempDir } from '../../tools/sample-frontend/peers.mjs';
import { openStation } from '../common/station.mjs';

const build = path.resolve(process.argv[2] || 'build/rel');
const pushes = Number(process.argv[3] || 10000);
const withinMs = Number(process.argv[4] || 1000);
const quietForwards = 500;

// POST /active/v1/pos/<name> to the loopback server; resolves with the round trip in ms.
function forward(address, name, body) {
  const url = new URL(`/active/v1/pos/${name}`, address);
  const t0 = performance.now();
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: 'POST', agent: false,
      headers: { 'Content-Type': 'application/json' } }, (res) => {
      res.resume();
      res.on('end', () => {
        if (res.statusCode !== 200) reject(new Error(`forward answered ${res.statusCode}`));
        else resolve(performance.now() - t0);
      });
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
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
try {
  const quiet = [];
  for (let i = 0; i < quietForwards; i++) quiet.push(await forward(address, 'GetMemberInfo', { member_id: i }));
  const flood = [];
  let flooding = true;
  const forwards = (async () => {
    for (let i = 0; flooding; i++) flood.push(await forward(address, 'GetMemberInfo', { member_id: i }));
  })();
  try {
    await sim.call('POST', '/push', {
      type: '0xa0000011', payload: { name: 'nope', cmd: ['x'] }, count: pushes, within_ms: withinMs,
    });
  } finally {
    flooding = false;
    await forwards;
  }
  const q = figures(quiet);
  const f = figures(flood);
  console.log(JSON.stringify({
    pushes, within_ms: withinMs, quiet: q, flood: f,
    p99_ratio: +(f.p99_ms / q.p99_ms).toFixed(2),
    slowest_ratio: +(f.slowest_ms / q.slowest_ms).toFixed(2),
  }));
} finally {
  await stop();
}
