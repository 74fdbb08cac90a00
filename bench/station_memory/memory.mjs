// The worker's resident size while idle with both windows open, from an installed program
// folder, with the proxy simulator and the runtime stand-in. The runtime and Chromium are other
// processes and are not counted.
//
//   node bench/station_memory/memory.mjs <build folder> [idle seconds]
import path from 'node:path';

import { rssKiB, sleep } from '../../tools/sample-frontend/peers.mjs';
import { openStation } from '../common/station.mjs';

const build = path.resolve(process.argv[2] || 'build/dev');
const idle = Number(process.argv[3] || 10);

const { worker, stop } = await openStation(build, 'station-bench');
try {
  await sleep(2000);
  const samples = [];
  for (let i = 0; i < idle; i++) {
    samples.push(rssKiB(worker));
    await sleep(1000);
  }
  samples.sort((a, b) => a - b);
  const median = samples[Math.floor(samples.length / 2)];
  console.log(JSON.stringify({ worker_rss_kib: { min: samples[0], median, max: samples.at(-1) }, idle_s: idle }));
} finally {
  await stop();
}
