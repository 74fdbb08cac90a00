// The run commands' drivers end every process they started, however they are stopped: a SIGINT
// to the driver's own process while its peers still start, a SIGTERM to it while the station
// runs, and the tray's "退出"; the release driver also the station that the updater started. What they started is found by the run's mark in the environment,
// so a process that lost its parent on the way is seen as well.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  RuntimeControl, commandOf, endMarked, eventually, install, processesWithEnv, tempDir, within,
} from '../../tools/sample-frontend/peers.mjs';

const build = process.env.STATION_BUILD_DIR;
const repo = path.resolve(import.meta.dirname, '../..');

// Starts a driver in a process group of its own, so that only what the case sends reaches it.
function startDriver(script, args, mark) {
  // The station's release check comes 1 s after the login instead of 10 s.
  const env = {
    ...process.env, CORVANE_RUN: mark, TOVARINE_HEADLESS: '1', XDG_SESSION_ID: mark,
    POS_FIRST_CHECK_DELAY_MS: '1000',
  };
  const proc = spawn(process.execPath, [script, ...args], {
    detached: true, stdio: ['ignore', 'pipe', 'pipe'], env,
  });
  const d = { proc, output: '' };
  proc.stdout.on('data', (b) => (d.output += b));
  proc.stderr.on('data', (b) => (d.output += b));
  d.exited = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));
  return d;
}

const marked = (mark) => processesWithEnv('CORVANE_RUN', mark).filter((p) => commandOf(p).length);
const startedPeer = (mark, name) => () =>
  marked(mark).some((p) => path.basename(commandOf(p)[0] || '') === name);

const stationCases = [
  {
    name: 'SIGINT while the peers start',
    ready: (d, mark) => startedPeer(mark, process.getuid() === 0 ? 'cupsd' : 'proxy-sim')(),
    stop: (d) => process.kill(d.proc.pid, 'SIGINT'),
  },
  {
    name: 'SIGTERM while the station runs',
    ready: (d) => d.output.includes('running; quit'),
    stop: (d) => process.kill(d.proc.pid, 'SIGTERM'),
  },
  {
    name: 'the tray quit',
    ready: (d) => d.output.includes('running; quit'),
    stop: (d, prefix) => new RuntimeControl(path.join(prefix, 'runtime.sock')).clickLabel('退出'),
  },
];

test('the station run command ends every peer', {
  timeout: 280000, skip: !build && 'STATION_BUILD_DIR not set',
}, async (t) => {
  for (const [i, c] of stationCases.entries()) {
    await t.test(c.name, async () => {
      // A folder of its own each time: the station keeps the simulator's address once bound.
      const prefix = install(build, tempDir('run-station'));
      const mark = `run-cmd-${process.pid}-${i}`;
      const d = startDriver(path.join(repo, 'tools/sample-frontend/demo.mjs'), [prefix], mark);
      try {
        assert.ok(await eventually(() => c.ready(d, mark), 60000, 20), 'ready: ' + d.output);
        const before = marked(mark).length;
        assert.ok(before > 0, 'it started processes');
        await c.stop(d, prefix);
        const end = await within(d.exited, 60000);
        assert.ok(end, 'the driver ended: ' + d.output);
        const left = marked(mark);
        assert.deepEqual(left.map((p) => commandOf(p).join(' ')), [], `of ${before} started`);
      } finally {
        if (d.proc.exitCode === null && d.proc.signalCode === null) d.proc.kill('SIGKILL');
        await endMarked(mark, 500);
        fs.rmSync(prefix, { recursive: true, force: true });
      }
    });
  }
});

test('the release run command ends every peer, the station its updater started too', {
  timeout: 180000, skip: !build && 'STATION_BUILD_DIR not set',
}, async () => {
  const root = tempDir('run-release');
  const mark = `run-rel-${process.pid}`;
  const d = startDriver(path.join(repo, 'tools/release-chain/run.mjs'), [build, root], mark);
  try {
    assert.ok(await eventually(() => d.output.includes('running; quit'), 120000, 50), 'ready: ' + d.output);
    assert.match(d.output, /the new station runs release /);
    assert.ok(marked(mark).length > 0, 'the new station runs');
    process.kill(d.proc.pid, 'SIGTERM');
    const end = await within(d.exited, 60000);
    assert.ok(end, 'the driver ended: ' + d.output);
    assert.deepEqual(marked(mark).map((p) => commandOf(p).join(' ')), []);
  } finally {
    if (d.proc.exitCode === null && d.proc.signalCode === null) d.proc.kill('SIGKILL');
    await endMarked(mark, 500);
    fs.rmSync(root, { recursive: true, force: true });
  }
});
