// Brelvo's hidden run for a large release from nginx on loopback, beside its floor in the same
// run: `md5sum` of the installed tree (the version check), curl fetching the same files over one
// kept-alive connection (the download), and `cp -a` of the tree twice (the backup and the
// installation); then a run of the same release whose last file action fails, whose rollback is
// set beside a `cp -a` of the tree with its file system flushed after it (a rollback leaves its
// files on the disk). Each run starts from the same old tree (every file of the release
// exists in an older form, so each one is backed up and replaced).
//
//   node bench/release/release.mjs <build folder> [MiB] [files] [rounds]
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { install, tempDir } from '../../tools/sample-frontend/peers.mjs';
import { Nginx, failingRunAction, publishRelease } from '../../tools/release-chain/peers.mjs';

const build = path.resolve(process.argv[2] || 'build/release');
const mib = Number(process.argv[3] || 200);
const count = Number(process.argv[4] || 5000);
const rounds = Number(process.argv[5] || 3);
const size = Math.floor((mib * 1048576) / count);
const perFolder = 100;

const work = tempDir('release-bench');
const say = (...a) => console.log(...a);
const seconds = (ms) => (ms / 1000).toFixed(2) + ' s';
const median = (xs) => {
  const a = [...xs].sort((x, y) => x - y);
  return a.length % 2 ? a[(a.length - 1) / 2] : (a[a.length / 2 - 1] + a[a.length / 2]) / 2;
};

function files(seed) {
  const out = [];
  for (let i = 0; i < count; i++) {
    const name = `f${String(i).padStart(5, '0')}.bin`;
    const rel = `data/d${String(Math.floor(i / perFolder)).padStart(3, '0')}/${name}`;
    const bytes = crypto.createHash('sha256').update(seed + i).digest();
    out.push({ name, rel, bytes: Buffer.concat([bytes, crypto.randomBytes(size - bytes.length)]) });
  }
  return out;
}

function writeTree(dir, list) {
  for (const f of list) {
    fs.mkdirSync(path.dirname(path.join(dir, f.rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, f.rel), f.bytes);
  }
}

function run(program, args, opts = {}) {
  const t = process.hrtime.bigint();
  const r = spawnSync(program, args, { stdio: ['ignore', 'ignore', 'pipe'], ...opts });
  if (r.status !== 0) throw new Error(`${program} ${args.slice(0, 3).join(' ')}: ${r.status} ${r.stderr}`);
  return Number(process.hrtime.bigint() - t) / 1e6;
}

const readLog = (prefix) => {
  const b = fs.readFileSync(path.join(prefix, 'update', 'Bench_Updater.log'));
  return new TextDecoder('utf-16le').decode(b.subarray(2));
};
// The log's time of day ("hh:mm:ss:mmm => ...") of the first line holding `text`, in ms.
// With `after`, the first such line after the first line holding `after`.
function stamp(log, text, after) {
  let lines = log.split('\r\n');
  if (after) lines = lines.slice(lines.findIndex((l) => l.includes(after)));
  const line = lines.find((l) => l.includes(text));
  if (!line) throw new Error(`no "${text}" in the updater's log`);
  const [h, m, s, ms] = line.slice(0, 12).split(':').map(Number);
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// The hidden mode waits kCompletionWait after every completed task and kDownloadWait more after
// the download (CModeHidden), on the process thread, one wait after the other. A wait that falls
// while the next task's thread runs (the page tasks without content complete at once, so their
// waits run beside the download) does not lengthen the run: the fixed waits are what of them lies
// outside every task's run, as the log's completions and task starts place them.
const kCompletionWait = 250;
const kDownloadWait = 1000;
function hiddenWaits(log) {
  const lines = log.split('\r\n');
  const at = (l) => {
    const [h, m, s, ms] = l.slice(0, 12).split(':').map(Number);
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
  };
  const runs = [];  // [start, end] of the tasks that run on a thread of their own
  const waits = [];
  let free = 0;
  for (const l of lines) {
    const start = l.match(/CUpdateProcess::StartTask: (TASK_(CHECKVERSION|DOWNLOAD|INSTALL|ROLLBACK))$/);
    if (start) runs.push({ task: start[1], from: at(l), to: Infinity });
    const done = l.match(/CUpdateProcess::OnTaskComplete: (TASK_\w+) DONE$/);
    if (!done) continue;
    const run = runs.findLast((r) => r.task === done[1]);
    if (run) run.to = at(l);
    const from = Math.max(at(l), free);
    free = from + kCompletionWait + (done[1] === 'TASK_DOWNLOAD' ? kDownloadWait : 0);
    waits.push([from, free]);
  }
  let ms = 0;
  for (const [from, to] of waits) {
    let outside = to - from;
    for (const r of runs) outside -= Math.max(0, Math.min(to, r.to) - Math.max(from, r.from));
    ms += Math.max(0, outside);
  }
  return { completions: waits.length, ms };
}

// One hidden run of Brelvo from a fresh copy of the old tree; its time from start to exit.
async function brelvo(prefix, app, descriptionUrl, pristine) {
  fs.rmSync(app, { recursive: true, force: true });
  run('cp', ['-a', pristine, app]);
  const tmp = path.join(work, 'tmp');
  fs.rmSync(tmp, { recursive: true, force: true });
  fs.mkdirSync(tmp);
  spawnSync('sync');
  const args = ['-mode', 'hidden', '-appname', 'Bench', '-appversion', '1.0.0.0',
    '-applocation', path.join(app, 'app'), '-approot', app, '-updatefile', descriptionUrl,
    // No self-update is published: its description is asked of the same server (404), never of
    // the built-in address, which would be a name lookup.
    '-selfupdatelocation', descriptionUrl.replace(/[^/]*$/, 'selfupdate.xml')];
  const t = process.hrtime.bigint();
  const child = spawn(path.join(prefix, 'update', 'Brelvo'), args, {
    cwd: path.join(prefix, 'update'), stdio: 'ignore',
    env: {
      ...process.env, TMPDIR: tmp, XDG_STATE_HOME: path.join(tmp, 'state'),
      XDG_SESSION_ID: `release-bench-${process.pid}`, XDG_CONFIG_HOME: work,
    },
  });
  const code = await new Promise((r) => child.on('exit', r));
  if (code !== 0) throw new Error('Brelvo exited with ' + code);
  return Number(process.hrtime.bigint() - t) / 1e6;
}

async function main() {
  say(`release of ${count} files, ${(count * size / 1048576).toFixed(0)} MiB; ${process.arch}, ${os.cpus().length} cores; ${rounds} rounds`);
  const prefix = install(build, path.join(work, 'pos'));
  const release = { version: '2.0.0.0', files: files('new'), close: '' };
  const pristine = path.join(work, 'old');
  writeTree(pristine, files('old'));
  fs.writeFileSync(path.join(pristine, 'app'), '');
  const www = path.join(work, 'www');
  const nginx = new Nginx(www);
  await nginx.start();
  try {
    const good = publishRelease(www, nginx.base, release, { dir: 'good' });
    const bad = publishRelease(www, nginx.base, { ...release, lastAction: failingRunAction }, { dir: 'bad' });
    release.files = release.files.map((f) => ({ ...f, bytes: null }));  // the bytes are on disk now
    const app = path.join(work, 'app');

    const cfg = path.join(work, 'curl.cfg');
    const fetched = path.join(work, 'fetched');
    fs.writeFileSync(cfg, release.files.map((f) =>
      `url = "${nginx.base}/good/${f.name}"\noutput = "${path.join(fetched, f.rel)}"\n`).join(''));
    const last = release.files.at(-1).rel;
    const rows = [];
    for (let round = 1; round <= rounds; round++) {
      // The floor: the digests of the installed tree, curl fetching every file over one
      // connection, then cp -a of the tree for the backup and again for the installation.
      fs.rmSync(fetched, { recursive: true, force: true });
      spawnSync('sync');
      const md5 = run('sh', ['-c', 'find "$0" -type f -exec md5sum {} + > /dev/null', pristine]);
      spawnSync('sync');
      const curl = run('curl', ['-sSf', '--create-dirs', '--config', cfg]);
      const copy = run('cp', ['-a', path.join(fetched, 'data'), path.join(work, 'copied')]);
      const copy2 = run('cp', ['-a', path.join(fetched, 'data'), path.join(work, 'installed')]);
      fs.rmSync(path.join(work, 'copied'), { recursive: true, force: true });
      fs.rmSync(path.join(work, 'installed'), { recursive: true, force: true });
      const floor = md5 + curl + copy + copy2;

      const hidden = await brelvo(prefix, app, good, pristine);
      if (!fs.readFileSync(path.join(app, last)).equals(fs.readFileSync(path.join(fetched, last)))) {
        throw new Error('the release is not installed');
      }
      const hiddenLog = readLog(prefix);
      const took = hiddenLog.match(/Update took (\S+)/)[1];
      const task = (t) => stamp(hiddenLog, `${t} DONE`) - stamp(hiddenLog, `StartTask: ${t}`);
      const waits = hiddenWaits(hiddenLog);
      // The download's two halves: every file's size asked of the server, then the transfers.
      const sizes = stamp(hiddenLog, 'CInternet::DownloadFile', 'StartTask: TASK_DOWNLOAD') -
        stamp(hiddenLog, 'StartTask: TASK_DOWNLOAD');

      const failed = await brelvo(prefix, app, bad, pristine);
      const log = readLog(prefix);
      if (!log.includes('TASK_ROLLBACK DONE')) throw new Error('no rollback in the log');
      const rollback = stamp(log, 'TASK_ROLLBACK DONE') - stamp(log, 'StartTask: TASK_ROLLBACK');
      if (!fs.readFileSync(path.join(app, last)).equals(fs.readFileSync(path.join(pristine, last)))) {
        throw new Error('the rollback left a release file');
      }
      fs.rmSync(path.join(work, 'copied2'), { recursive: true, force: true });
      spawnSync('sync');
      const copyAgain = run('sh', ['-c', 'cp -a "$0" "$1" && sync -f "$1"', path.join(fetched, 'data'),
        path.join(work, 'copied2')]);
      const row = {
        md5, curl, copy, copy2, floor, hidden, less: hidden - waits.ms, waitMs: waits.ms,
        check: task('TASK_CHECKVERSION'), download: task('TASK_DOWNLOAD'), sizes,
        install: task('TASK_INSTALL'), failed, rollback, copyAgain,
      };
      row.ratio = row.less / floor;
      row.rollbackRatio = rollback / copyAgain;
      rows.push(row);
      say(`round ${round}: floor ${seconds(floor)} (md5sum ${seconds(md5)}, curl ${seconds(curl)}, cp -a ${seconds(copy)} and ${seconds(copy2)}); ` +
        `Brelvo ${seconds(hidden)} (its log: ${took}; check ${seconds(row.check)}, download ${seconds(row.download)} (sizes ${seconds(sizes)}), install ${seconds(row.install)}), ` +
        `less the fixed waits ${seconds(row.less)}, ratio ${row.ratio.toFixed(2)}; rollback ${seconds(rollback)} beside cp -a and a flush ${seconds(copyAgain)}, ratio ${row.rollbackRatio.toFixed(2)}; load ${os.loadavg()[0].toFixed(1)}`);
    }
    const m = (key) => median(rows.map((r) => r[key]));
    say(`medians of ${rounds} rounds:`);
    say(`md5sum ${seconds(m('md5'))} + curl ${seconds(m('curl'))} + cp -a ${seconds(m('copy'))} + cp -a ${seconds(m('copy2'))}: floor ${seconds(m('floor'))}`);
    say(`Brelvo hidden run ${seconds(m('hidden'))} (check ${seconds(m('check'))}, download ${seconds(m('download'))} (sizes ${seconds(m('sizes'))}), install ${seconds(m('install'))}); ratio ${(m('hidden') / m('floor')).toFixed(2)}`);
    say(`Brelvo less the hidden mode's fixed waits ${seconds(m('less'))} (${kCompletionWait} ms after each completed task and ${kDownloadWait} ms more after the download: ${seconds(m('waitMs'))} of the run); median of the rounds' ratios ${m('ratio').toFixed(2)}`);
    say(`failing run ${seconds(m('failed'))}; its rollback ${seconds(m('rollback'))} beside cp -a and a flush ${seconds(m('copyAgain'))}; median of the rounds' ratios ${m('rollbackRatio').toFixed(2)}`);
  } finally {
    await nginx.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e.message); process.exitCode = 1; });
