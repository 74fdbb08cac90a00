// Runs the release chain for a person to watch, from a Release build: lays out the installation
// root (the program folder in <root>/pos), serves the next release from nginx, lets the proxy
// simulator name it and starts the station; its release check starts Brelvo, which closes the
// station, installs the release and starts the new station. Each step is reported here. With
// DISPLAY the windows are real (in full mode the wizard waits for its buttons); without it
// everything runs headless and the pictures are in <root>/screenshots. It keeps the new station
// running until Ctrl-C, SIGTERM or the tray's "退出"; every process it started ends with it.
//
//   node tools/release-chain/run.mjs <build folder> <installation root> [--full]
import fs from 'node:fs';
import path from 'node:path';

import { sleep } from '../sample-frontend/peers.mjs';
import { ReleaseChain } from './chain.mjs';
import { readUpdaterLog, updaterLogPath } from './peers.mjs';

const [buildArg = 'build/release', rootArg = 'out/release', ...flags] = process.argv.slice(2);
const full = flags.includes('--full');
const root = path.resolve(rootArg);
const shots = path.join(root, 'screenshots');
const headless = !process.env.DISPLAY;
const say = (...a) => console.log('[release]', ...a);

// In a run that nobody can click, the wizard is driven by Brelvo's autopilot.
const env = headless
  ? { QT_QPA_PLATFORM: 'offscreen', BRELVO_AUTOPILOT: path.join(shots, 'updater') }
  : {};
const chain = new ReleaseChain({
  build: path.resolve(buildArg), tag: 'release-run', mode: full ? 'full' : 'hidden', say, env, root,
});

let stopping = null;
const stop = () => (stopping ??= chain.stop());
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, () => stop().then(() => process.exit(0)));

// Reports the chain's steps as the watcher sees them.
function reporter() {
  const seen = new Set();
  const once = (key, ...text) => { if (!seen.has(key)) { seen.add(key); say(...text); } };
  return (s) => {
    if (s.old.length === 0) once('closed', 'the old station has ended (supervisor and worker)');
    for (const m of s.log.matchAll(/(TASK_[A-Z]+) (DONE|ERROR)/g)) once(m[0], 'updater:', m[0]);
    if (s.log.includes('Close Updater')) once('closed-log', 'updater: run ended ("Close Updater")');
    if (s.fresh.length > 0) once('fresh', 'a new station has started');
    return stopping !== null || (s.log.includes('Close Updater') && s.fresh.length > 0);
  };
}

async function main() {
  try {
    await chain.setUp();
    fs.mkdirSync(shots, { recursive: true });
    say('installation root', root, '; updater run mode', full ? 'full' : 'hidden', headless ? '(headless)' : '');
    await chain.startStation();
    await chain.watch(reporter(), full && !headless ? 3600000 : 300000);
    if (stopping) return;
    const main = await chain.newMain();
    if (!main) throw new Error('the new station shows no main window');
    const shown = await chain.ctl.eval(main, `document.querySelector('meta[name=release]')?.content ?? ''`);
    say(shown === chain.release.version ? `the new station runs release ${shown}`
      : 'the old station runs again (the release was rolled back)');
    await chain.ctl.screenshot(main, path.join(shots, 'station-after.png'));
    say('station log:', path.join(chain.prefix, 'out.log'));
    say('updater log:', updaterLogPath(chain.prefix));
    say('screenshots:', shots);
    say('running; quit from the tray item "退出" or press Ctrl-C');
    while (!stopping && chain.stations().length > 0) await sleep(200);
    if (!stopping) say('station ended');
  } catch (e) {
    if (stopping) return;
    say('failed:', e.message);
    if (chain.prefix) {
      say('station log:', path.join(chain.prefix, 'out.log'));
      if (readUpdaterLog(chain.prefix)) say('updater log:', updaterLogPath(chain.prefix));
    }
    process.exitCode = 1;
  } finally {
    await stop();
  }
}

main();
