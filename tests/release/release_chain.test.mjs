// The release chain from an installed program folder, in the updater's hidden mode: the proxy
// simulator names the next release, the station's check starts update/Brelvo, which fetches the
// description and the files from nginx, closes the station, installs with backups and starts the
// new station; a release that fails at its last file action, or whose file does not match the
// digest its description names, is rolled back byte for byte and the old station comes back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { commandOf, eventually, kPatience } from '../../tools/sample-frontend/peers.mjs';
import { ReleaseChain, restoreInfoPath, snapshotFolder } from '../../tools/release-chain/chain.mjs';
import {
  differences, failingRunAction, md5, readUpdaterLog, updaterLogPath,
} from '../../tools/release-chain/peers.mjs';

const build = process.env.STATION_BUILD_DIR;
process.env.CORVANE_RUN ??= `release-chain-${process.pid}`;

const ordered = (log, lines) => {
  let at = 0;
  for (const l of lines) {
    const i = log.indexOf(l, at);
    assert.ok(i >= 0, `"${l}" after position ${at} in the updater's log:\n${log}`);
    at = i + l.length;
  }
};

// The station's own version line, "version <main version up to its last dot><bundle version>".
function versionLines(prefix) {
  return fs.readFileSync(path.join(prefix, 'out.log'), 'utf8').split('\n')
    .map((l) => { try { return JSON.parse(l).msg; } catch { return ''; } })
    .filter((m) => /^version /.test(m));
}

function assertNoSecrets(chain) {
  const logs = {
    'out.log': fs.readFileSync(path.join(chain.prefix, 'out.log'), 'utf8'),
    'updater log': readUpdaterLog(chain.prefix),
  };
  for (const [name, text] of Object.entries(logs)) {
    assert.ok(text.length > 0, name);
    for (const secret of [chain.token, chain.auth.password, `${chain.auth.user}:`]) {
      assert.ok(!text.includes(secret), `${name} holds ${secret}`);
    }
  }
}

// Runs the chain until the updater's log is closed and a station of the chain's session runs
// again; gives the chain and the samples' summary.
async function runChain(t, opts) {
  // The station's release check comes 5 s after the link is up instead of 10 s: time enough for
  // the login's answer to reach the test and the watcher's first samples to see the old station
  // on a busy machine.
  const chain = new ReleaseChain({ build, ...opts, env: { POS_FIRST_CHECK_DELAY_MS: '5000', ...opts.env } });
  t.after(() => chain.stop().finally(() => fs.rmSync(chain.root, { recursive: true, force: true })));
  await chain.setUp();
  await chain.startStation();
  const end = await chain.watch((s) => s.log.includes('Close Updater') && s.fresh.length > 0);
  const main = await chain.newMain();
  assert.ok(main, 'a station runs again with its main window');
  const times = { login: chain.tLogin - chain.t0, updater: end.t - chain.tLogin, back: Date.now() - chain.tLogin };
  t.diagnostic(`station up and logged in after ${times.login} ms; updater done and a station ` +
               `started ${times.updater} ms after the login; its main window after ${times.back} ms`);
  return { chain, main };
}

// What the samples say about the order of things: when the old station was last seen, when the
// first release file changed, and what the folder held when the new station was first seen.
function timeline(chain) {
  const original = chain.samples[0].digests;
  // The last sample that found an old station after its files (none when every such sample came
  // before the files were read), and whether any found one at all.
  const lastOld = chain.samples.filter((s) => s.old.length > 0).at(-1);
  const sawOld = chain.samples.some((s) => s.seen.length > 0);
  const firstChange = chain.samples.find((s) => s.digests.some((d, i) => d !== original[i]));
  const firstFresh = chain.samples.find((s) => s.fresh.length > 0);
  const oldBeforeChange = !lastOld || !firstChange || lastOld.t < firstChange.t;
  return { original, lastOld, sawOld, firstChange, firstFresh, oldBeforeChange };
}

test('hidden mode: the next release is installed and the new station runs', {
  timeout: 600000, skip: !build && 'STATION_BUILD_DIR not set',
}, async (t) => {
  const { chain, main } = await runChain(t, { tag: 'release-hidden' });
  const { release, prefix } = chain;
  const log = readUpdaterLog(prefix);

  // The updater's log: the whole run, header to closing line, with the steps in their order.
  assert.ok(fs.readFileSync(updaterLogPath(prefix)).subarray(0, 2).equals(Buffer.from([0xff, 0xfe])));
  assert.match(log, /^UPDATER INFO\r\n=+\r\n/);
  ordered(log, [
    'APPLICATION INFO', 'COMMANDLINE INFO', 'PATH SHOW', 'SETTING SHOW',
    'TASK_CHECKVERSION DONE', 'TASK_DOWNLOAD DONE', 'BACKUP FOLDER/FILES:', 'TASK_INSTALL DONE',
    'rollback is enabled, save restore information to', 'temporary update files deleted',
    `restart application (${prefix}/pos)`, 'Update took', 'Close Updater',
  ]);
  assert.ok(!log.includes('TASK_ROLLBACK'), 'nothing rolled back');
  assert.ok(log.trimEnd().endsWith('Close Updater'));

  // Both processes of the old station ended before the first file was replaced; the new station
  // was started only once every file was in place and the restore information written.
  const { lastOld, sawOld, firstChange, firstFresh, oldBeforeChange } = timeline(chain);
  assert.ok(sawOld && firstChange && firstFresh, 'the watcher saw the old station, a change and the new one');
  assert.ok(oldBeforeChange, `old station seen at ${lastOld?.t}, first file replaced at ${firstChange.t}`);
  assert.equal(chain.oldStations.length, 2, 'supervisor and worker');
  assert.deepEqual(firstFresh.digests, release.files.map((f) => md5(f.bytes)));
  assert.ok(firstFresh.restoreInfo, 'restore information written before the restart');

  // The folder holds the release; nothing else changed; the installer's settings name the new
  // main version; the updater's settings keep the release's version.
  const after = snapshotFolder(prefix);
  const expected = release.files.map((f) => (chain.before.has(f.rel) ? 'changed ' : 'added ') + f.rel);
  assert.deepEqual(differences(chain.before, after), expected.sort());
  for (const f of release.files) assert.ok(after.get(f.rel).equals(f.bytes), f.rel);
  assert.match(fs.readFileSync(path.join(chain.root, 'updater.ini'), 'utf8'),
               new RegExp(`ApplicationVersion=${release.version.replace(/\./g, '\\.')}`));
  assert.match(fs.readFileSync(path.join(prefix, 'update/updater.ini'), 'latin1'),
               new RegExp(`\\[APPLICATION\\][^[]*version=${release.version.replace(/\./g, '\\.')}\\r\\n`));
  assert.ok(fs.existsSync(restoreInfoPath(chain.root, release.version)));

  // The new station is the next build: its worker runs the installed file, shows the changed
  // page and reports the new version in its log.
  const worker = chain.stations().find((p) => commandOf(p).includes('-w'));
  assert.ok(worker, 'the new worker');
  assert.equal(md5(fs.readFileSync(`/proc/${worker}/exe`)), md5(release.files[0].bytes));
  assert.equal(await chain.ctl.eval(main, `document.querySelector('meta[name=release]')?.content`), release.version);
  const lines = await eventually(() => { const v = versionLines(prefix); return v.length >= 2 && v; }, kPatience);
  const cut = (v) => v.slice(0, v.lastIndexOf('.') + 1);
  const bundle = lines[0].slice(`version ${cut(chain.oldVersion)}`.length);
  assert.equal(lines[0], `version ${cut(chain.oldVersion)}${bundle}`);
  assert.equal(lines.at(-1), `version ${cut(release.version)}${bundle}`);

  assertNoSecrets(chain);
});

test('full mode: the wizard, driven page by page, installs the next release', {
  timeout: 600000, skip: !build && 'STATION_BUILD_DIR not set',
}, async (t) => {
  // The pictures of the pages stay in the artefact folder.
  const shots = path.join(build, 'artefacts', 'release', 'full');
  fs.rmSync(shots, { recursive: true, force: true });
  const env = { QT_QPA_PLATFORM: 'offscreen', BRELVO_AUTOPILOT: shots };
  const { chain, main } = await runChain(t, { tag: 'release-full', mode: 'full', env });
  const { release, prefix } = chain;
  const log = readUpdaterLog(prefix);
  ordered(log, [
    'TASK_CHECKVERSION DONE', 'TASK_DOWNLOAD DONE', 'TASK_INSTALL DONE',
    `restart application (${prefix}/pos)`, 'Close Updater',
  ]);
  assert.ok(!log.includes('TASK_ROLLBACK'), 'nothing rolled back');
  assert.match(fs.readFileSync(path.join(prefix, 'update/updater.ini'), 'latin1'), /runmode=full\r\n/i);

  // Each page was shown and pressed in its order; the question to close the station answered.
  const pages = fs.readdirSync(shots).sort().map((n) => n.replace(/^\d+-|\.png$/g, ''));
  assert.deepEqual(pages, ['welcome', 'check', 'download', 'dialog', 'install', 'finish']);

  const { sawOld, oldBeforeChange } = timeline(chain);
  assert.ok(sawOld, 'the watcher saw the old station');
  assert.ok(oldBeforeChange, 'the old station ended before the first file was replaced');
  for (const f of release.files) assert.ok(fs.readFileSync(path.join(prefix, f.rel)).equals(f.bytes), f.rel);
  assert.equal(await chain.ctl.eval(main, `document.querySelector('meta[name=release]')?.content`), release.version);
  assertNoSecrets(chain);
});

const failing = [
  {
    name: 'the last file action fails',
    variant: (release) => { release.lastAction = failingRunAction; },
    inLog: ['CInstallFiles::PerformActionRun -> not found file'],
  },
  {
    name: 'a file does not match the digest its description names',
    variant: (release) => {
      const last = release.files.at(-1);
      return { served: { [last.name]: Buffer.concat([last.bytes, Buffer.from('<!-- tampered -->')]) } };
    },
    inLog: ['CInstallFiles::PerformActionCopy -> digest mismatch of'],
  },
];

for (const c of failing) {
  test(`hidden mode, ${c.name}: rolled back byte for byte and the old station runs again`, {
    timeout: 600000, skip: !build && 'STATION_BUILD_DIR not set',
  }, async (t) => {
    const { chain, main } = await runChain(t, { tag: 'release-rollback', variant: c.variant });
    const log = readUpdaterLog(chain.prefix);
    ordered(log, [...c.inLog, 'TASK_ROLLBACK DONE', `restart application (${chain.prefix}/pos)`, 'Close Updater']);
    assert.ok(!log.includes('TASK_INSTALL DONE'));

    // Every file is back as it was, the installer's settings file too; the station that runs
    // again is the old build and shows the old page.
    assert.deepEqual(differences(chain.before, snapshotFolder(chain.prefix)), []);
    assert.ok(fs.readFileSync(path.join(chain.root, 'updater.ini')).equals(chain.iniBefore));
    const { original, firstFresh } = timeline(chain);
    assert.deepEqual(firstFresh.digests, original, 'the old station started only after the rollback');
    if (c.name.includes('digest')) {
      // The damaged file never reached its place.
      const i = chain.release.files.length - 1;
      assert.ok(chain.samples.every((s) => s.digests[i] === original[i]));
    }
    assert.equal(await chain.ctl.eval(main, `document.querySelector('meta[name=release]')?.content ?? ''`), '');
    assertNoSecrets(chain);
  });
}
