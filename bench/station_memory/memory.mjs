// The worker's resident size while idle with both windows open, from an installed program
// folder, with the proxy simulator and the runtime stand-in. The runtime and Chromium are other
// processes and are not counted.
//
//   node bench/station_memory/memory.mjs <build folder> [idle seconds]
import fs from 'node:fs';
import path from 'node:path';

import {
  Child, ProxySim, RuntimeControl, commandOf, descendantsOf, eventually, install, isMain, isSecondary,
  rssKiB, sleep, tempDir,
} from '../../tools/sample-frontend/peers.mjs';

const build = path.resolve(process.argv[2] || 'build/dev');
const idle = Number(process.argv[3] || 10);

const prefix = install(build, tempDir('station-bench'));
const sim = await new ProxySim(path.join(prefix, 'tools', 'proxy-sim')).start();
const control = path.join(prefix, 'runtime.sock');
const env = { ...process.env, SSL_CERT_FILE: sim.ca, TOVARINE_CONTROL: control, TOVARINE_HEADLESS: '1' };
const station = new Child(path.join(prefix, 'pos'), [], { cwd: prefix, env });
const ctl = new RuntimeControl(control);
try {
  const main = await ctl.page(isMain, 30000);
  if (!main) throw new Error('no main window');
  const send = (event, payload) =>
    ctl.eval(main, `window.sample.send(${JSON.stringify(event)}, ${JSON.stringify(payload)})`);
  await ctl.eval(main, `window.sample.waitFor('event.page.redirect.init', 15000)`);
  await send('event.page.init', { pos_id: 1, pos_sn: 'BENCH', proxy_address: sim.address });
  const login = await send('event.page.Logged', { token: 'bench' });
  if (login.payload.Errno !== 0) throw new Error('login: ' + JSON.stringify(login.payload));
  if (!(await ctl.page(isSecondary, 10000))) throw new Error('no secondary window');
  const worker = descendantsOf(station.pid).find((p) => commandOf(p).includes('-w'));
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
  await station.stop();
  await sim.stop();
  fs.rmSync(prefix, { recursive: true, force: true });
}
