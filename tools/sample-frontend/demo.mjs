// Runs the station from an installed program folder with the proxy simulator, a private cupsd
// (when run as root) and the runtime stand-in, and walks the sample front end through binding,
// login, a forwarded request and a print job. Then it keeps everything running until the station
// ends (tray "退出") or Ctrl-C.
//
//   node tools/sample-frontend/demo.mjs <program folder>
import fs from 'node:fs';
import path from 'node:path';

import { Child, Cupsd, PeerSet, ProxySim, RuntimeControl, isMain, isSecondary } from './peers.mjs';

const prefix = path.resolve(process.argv[2] || 'out/station');
const shots = path.join(prefix, 'screenshots');
const printed = path.join(prefix, 'printed.bin');
const say = (...a) => console.log('[station]', ...a);

async function main() {
  const peers = new PeerSet().stopOnSignals();
  fs.mkdirSync(shots, { recursive: true });
  const cupsd = Cupsd.available() ? peers.add(new Cupsd()) : null;
  if (cupsd) {
    await cupsd.start();
    await cupsd.addRawQueue('station-printer', printed);
  }
  const sim = peers.add(new ProxySim(path.join(prefix, 'tools', 'proxy-sim')));
  await sim.start();
  say('proxy simulator at', sim.address, '(control', sim.control + ')');
  const control = path.join(prefix, 'runtime.sock');
  const env = {
    ...process.env,
    SSL_CERT_FILE: sim.ca,
    TOVARINE_CONTROL: control,
    ...(cupsd ? { CUPS_SERVER: cupsd.socket } : {}),
  };
  const station = peers.add(new Child(path.join(prefix, 'pos'), [], { cwd: prefix, env }));
  const ctl = new RuntimeControl(control);

  try {
    const main = await ctl.page(isMain, 30000);
    if (!main) throw new Error('no main window; see ' + path.join(prefix, 'out.log'));
    const inMain = (code) => ctl.eval(main, code);
    const send = (event, payload) =>
      inMain(`window.sample.send(${JSON.stringify(event)}, ${JSON.stringify(payload)})`);
    const first = await inMain(`Promise.race([
      window.sample.waitFor('event.page.redirect.init', 15000),
      window.sample.waitFor('event.page.redirect.login', 15000)])`);
    say('main page opened:', first.event, first.payload || '');
    await ctl.screenshot(main, path.join(shots, '1-first-view.png'));
    if (first.event === 'event.page.redirect.init') {
      const bound = await send('event.page.init', { pos_id: 1, pos_sn: 'DEMO-1', proxy_address: sim.address });
      say('bind:', JSON.stringify(bound.payload));
    }
    const login = await send('event.page.Logged', { token: 'demo-token' });
    say('login:', JSON.stringify(login.payload));
    const secondary = await ctl.page(isSecondary, 10000);
    say('secondary window:', secondary ? JSON.stringify(secondary.bounds) : 'not open');
    const forwarded = await inMain(`window.sample.forward('GetMemberInfo', {"member_id": 1})`);
    say('forwarded GetMemberInfo:', forwarded.status, forwarded.body);
    await sim.push('0xa0000002', { member_id: 1, amount: 100 });
    if (cupsd) {
      await sim.push('0xa0000011', { name: 'station-printer', cmd: ['中文', 'abc'] });
      const bytes = await cupsd.waitBytes(11, 20000);
      say('printed bytes:', bytes.toString('hex').replace(/(..)/g, '$1 ').trim());
    } else {
      say('printing skipped: a private cupsd needs root');
    }
    await inMain(`window.sample.waitFor('event.page.addMemDep', 5000)`).catch(() => null);
    await ctl.screenshot(main, path.join(shots, '2-main.png'));
    if (secondary) await ctl.screenshot(secondary, path.join(shots, '3-secondary.png'));
    say('log:', path.join(prefix, 'out.log'));
    say('screenshots:', shots);
    if (cupsd) say('printed bytes in:', printed);
    say('running; quit from the tray item "退出" or press Ctrl-C');
    const end = await station.exited;
    say('station ended', JSON.stringify(end));
  } catch (e) {
    if (peers.stopping) return;  // stopped by a signal while a step waited
    say('failed:', e.message);
    say('log:', path.join(prefix, 'out.log'));
    process.exitCode = 1;
  } finally {
    await peers.stopAll();
  }
}

main();
