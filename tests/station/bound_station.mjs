// A bound station started from an installed build beside the proxy simulator, which its store
// names: the desktop runtime stand-in runs headless and the login session is the test's own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import {
  Child, ProxySim, RuntimeControl, install, isMain, kPatience, tempDir,
} from '../../tools/sample-frontend/peers.mjs';
import { seedStore } from './store_file.mjs';

// `env(prefix)` gives further variables of the station's environment. stop() ends the station
// and the simulator and removes the program folder.
export async function startBoundStation(build, name, env = () => ({})) {
  const prefix = install(build, tempDir(name));
  const sim = await new ProxySim(path.join(prefix, 'tools', 'proxy-sim')).start();
  seedStore(prefix, { posId: 7, posSn: 'SN-7', address: sim.address });
  const controlPath = path.join(prefix, 'runtime.sock');
  const ctl = new RuntimeControl(controlPath);
  const station = new Child(path.join(prefix, 'pos'), [], {
    cwd: prefix,
    env: {
      ...process.env,
      XDG_SESSION_ID: `${name}-${process.pid}`,
      SSL_CERT_FILE: sim.ca,
      TOVARINE_CONTROL: controlPath,
      TOVARINE_HEADLESS: '1',
      ...env(prefix),
    },
  });
  const inMain = async (code, ms) => ctl.eval(await ctl.page(isMain), code, ms);
  const send = (event, payload) =>
    inMain(`window.sample.send(${JSON.stringify(event)}, ${JSON.stringify(payload)})`);
  return {
    prefix, sim, ctl, station, inMain, send,
    // Logs in from the main page once it shows the login view; gives the forwarding address.
    async login() {
      assert.ok(await ctl.page(isMain), 'main window: ' + station.output);
      await inMain(`window.sample.waitFor('event.page.redirect.login', ${kPatience})`);
      const ok = await send('event.page.Logged', { token: 't' });
      assert.equal(ok.payload.Errno, 0, JSON.stringify(ok));
      return ok.payload.Data.address;
    },
    async stop() {
      await station.stop();
      await sim.stop();
      fs.rmSync(prefix, { recursive: true, force: true });
    },
  };
}
