// One run of the release chain on an installed program folder: nginx serves the next release
// and its description, the proxy simulator names it, the station is bound and logged in; its
// release check writes update/updater.ini and starts update/Brelvo, which closes the station,
// installs and starts the new station. A watcher samples the processes and files all along, so
// that the order of what happened can be checked afterwards.
import fs from 'node:fs';
import path from 'node:path';

import {
  Child, PeerSet, ProxySim, RuntimeControl, commandOf, descendantsOf, endMarked, eventually,
  isMain, kPatience, processesWithEnv, sleep, within,
} from '../sample-frontend/peers.mjs';
import {
  Nginx, installRoot, md5, nameRelease, nextRelease, publishRelease, readUpdaterLog, snapshot,
} from './peers.mjs';

// The station's own files that change while it runs, left out of byte comparisons.
export const stationWrites = (rel) =>
  /^(out\.log|lock\.pid|runtime\.sock|screenshots|data|update|vendor\/status\.json)(\/|\.|$)/.test(rel);

const exeName = (pid) => {
  try { return path.basename(fs.readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, '')); } catch { return ''; }
};

export class ReleaseChain {
  // `build`: the build folder; `mode`: the updater's run mode (update type 1 is "full");
  // `variant(release)`: changes the release before it is published (gives {served} too);
  // `root`: the installation root (else a temporary folder).
  constructor({ build, tag = 'release-chain', mode = 'hidden', variant, say = () => {}, env = {}, root }) {
    Object.assign(this, { build, tag, mode, variant, say, extraEnv: env, at: root });
    this.peers = new PeerSet();
    this.session = `${tag}-${process.pid}-${Date.now()}`;
    this.token = `tok-${this.session}-secret`;
    this.auth = { user: 'reluser', password: `pw-${process.pid}-secret` };
    this.samples = [];
  }

  async setUp() {
    const { root, prefix, version } = installRoot(this.build, this.tag, this.at);
    Object.assign(this, { root, prefix, oldVersion: version });
    this.release = nextRelease(this.build, prefix);
    const { served = {} } = (this.variant && this.variant(this.release)) || {};
    const www = path.join(root, 'www');
    this.nginx = this.peers.add(new Nginx(www, { auth: this.auth }));
    await this.nginx.start();
    const base = `http://${this.auth.user}:${this.auth.password}@127.0.0.1:${this.nginx.port}`;
    this.descriptionUrl = publishRelease(www, base, this.release, { served });
    this.sim = this.peers.add(new ProxySim(path.join(prefix, 'tools', 'proxy-sim')));
    await this.sim.start();
    await nameRelease(this.sim, this.release, this.descriptionUrl, this.mode === 'full' ? 1 : 0);
    for (const d of ['tmp', 'state', 'config']) fs.mkdirSync(path.join(root, d));
    this.control = path.join(prefix, 'runtime.sock');
    this.env = {
      ...process.env,
      SSL_CERT_FILE: this.sim.ca,
      TOVARINE_CONTROL: this.control,
      XDG_SESSION_ID: this.session,
      XDG_CONFIG_HOME: path.join(root, 'config'),
      TMPDIR: path.join(root, 'tmp'),
      XDG_STATE_HOME: path.join(root, 'state'),
      ...this.extraEnv,
    };
    this.ctl = new RuntimeControl(this.control);
    this.iniBefore = fs.readFileSync(path.join(root, 'updater.ini'));
    this.say('release', this.release.version, 'at', this.nginx.base + '/release/');
    return this;
  }

  // The processes of the chain's login session running `pos`.
  stations() {
    return processesWithEnv('XDG_SESSION_ID', this.session).filter((p) => exeName(p) === 'pos');
  }

  // Starts the station, binds it to the simulator and logs in.
  async startStation() {
    this.t0 = Date.now();
    this.station = this.peers.add(new Child(path.join(this.prefix, 'pos'), [], { cwd: this.prefix, env: this.env }));
    const main = await this.ctl.page(isMain, kPatience);
    if (!main) throw new Error('no main window: ' + this.station.output);
    const send = (event, payload) =>
      this.ctl.eval(main, `window.sample.send(${JSON.stringify(event)}, ${JSON.stringify(payload)})`);
    await this.ctl.eval(main, `window.sample.waitFor('event.page.redirect.init', ${kPatience})`);
    const bound = await send('event.page.init', { pos_id: 1, pos_sn: 'REL-1', proxy_address: this.sim.address });
    if (bound.payload.Errno !== 0) throw new Error('bind: ' + JSON.stringify(bound.payload));
    this.oldStations = [this.station.pid, ...descendantsOf(this.station.pid).filter((p) => exeName(p) === 'pos')];
    // What the folder holds just before the updater runs (the check comes after the login).
    this.before = snapshotFolder(this.prefix);
    const login = await send('event.page.Logged', { token: this.token });
    if (login.payload.Errno !== 0) throw new Error('login: ' + JSON.stringify(login.payload));
    this.tLogin = Date.now();
    const delay = this.env.POS_FIRST_CHECK_DELAY_MS;
    this.say(`station bound and logged in; the release check follows in ${delay ? `${delay} ms` : '10 s'}`);
  }

  // Samples, every few milliseconds until `until()` holds: which of the old station's processes
  // run, which new ones, and the digests of the release's files.
  async watch(until, ms = 180000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const sample = this.sample();
      if (await until(sample)) return sample;
      await sleep(5);
    }
    throw new Error('the chain did not end; updater log:\n' + readUpdaterLog(this.prefix));
  }

  // One sample, kept in `samples`.
  sample() {
    // The processes are read on either side of the files: an old station found after them
    // outlived what they show replaced, and a new one found before them started after what they
    // show was in place, however long a sample takes.
    const files = this.release.files.map((f) => path.join(this.prefix, f.rel));
    const t = Date.now();
    const before = this.stations();
    const digests = files.map((f) => { try { return md5(fs.readFileSync(f)); } catch { return ''; } });
    const restoreInfo = fs.existsSync(restoreInfoPath(this.root, this.release.version));
    const log = readUpdaterLog(this.prefix);
    const after = this.stations();
    const sample = {
      t,
      old: this.oldStations.filter((p) => after.includes(p)),
      seen: this.oldStations.filter((p) => before.includes(p) || after.includes(p)),
      fresh: before.filter((p) => !this.oldStations.includes(p)),
      digests, restoreInfo, log,
    };
    this.samples.push(sample);
    return sample;
  }

  // Waits for the new station's main window; gives it.
  async newMain(ms = 60000) {
    return this.ctl.page(isMain, ms);
  }

  // Ends what is left: the new station through its stop event, then every process of the run.
  async stop() {
    if (this.stations().length) {
      const stopper = new Child(path.join(this.prefix, 'pos'), ['-stop'], { cwd: this.prefix, env: this.env });
      await within(stopper.exited, kPatience);
      await eventually(() => this.stations().length === 0, kPatience);
    }
    await this.peers.stopAll();
    await endMarked(process.env.CORVANE_RUN, 1000);
  }
}

export const snapshotFolder = (dir) => snapshot(dir, stationWrites);

// The updater's restore information of the release (in its temporary folder in the state home).
export function restoreInfoPath(root, version) {
  return path.join(root, 'state', 'corvane', 'temp', 'updater_temp_Corvanepos端', version, 'restoreinfo.xml');
}

export { commandOf };
