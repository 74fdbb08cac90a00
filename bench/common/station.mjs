// The station installed from a build and brought to its idle state with both windows open: the
// proxy simulator, the station with the headless runtime stand-in, bound and logged in.
import fs from 'node:fs';
import path from 'node:path';

import {
  Child, ProxySim, RuntimeControl, commandOf, descendantsOf, install, isMain, isSecondary,
  tempDir,
} from '../../tools/sample-frontend/peers.mjs';

// Gives the worker's pid, the program folder, the main window's address (the worker's page
// server), the forwarding address the login answered with, the proxy simulator and a stop function that ends everything and removes the folder. `conf`, when given,
// is written as the station's conf.yml before it starts.
export async function openStation(build, name, conf) {
  const prefix = install(build, tempDir(name));
  if (conf !== undefined) fs.writeFileSync(path.join(prefix, 'conf.yml'), conf);
  const sim = await new ProxySim(path.join(prefix, 'tools', 'proxy-sim')).start();
  const control = path.join(prefix, 'runtime.sock');
  // A login session of its own: a station already running in the user's session is not met.
  const env = {
    ...process.env, SSL_CERT_FILE: sim.ca, TOVARINE_CONTROL: control, TOVARINE_HEADLESS: '1',
    XDG_SESSION_ID: `bench-${process.pid}`,
  };
  const station = new Child(path.join(prefix, 'pos'), [], { cwd: prefix, env });
  const stop = async () => {
    await station.stop();
    await sim.stop();
    fs.rmSync(prefix, { recursive: true, force: true });
  };
  try {
    const ctl = new RuntimeControl(control);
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
    return { worker, prefix, pageUrl: main.url, address: login.payload.Data?.address, sim, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
