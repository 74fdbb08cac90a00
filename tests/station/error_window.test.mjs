// Without a front-end bundle the station shows its error window; closing it ends everything.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { Child, RuntimeControl, descendantsOf, commandOf, eventually, install, kPatience, tempDir, within } from
  '../../tools/sample-frontend/peers.mjs';

const build = process.env.STATION_BUILD_DIR;

test('no bundle: the error window, and closing it ends the station', { timeout: 600000, skip: !build && 'STATION_BUILD_DIR not set' }, async () => {
  const prefix = install(build, tempDir('station-err'));
  fs.rmSync(path.join(prefix, 'resources', 'dist'), { recursive: true, force: true });
  const controlPath = path.join(prefix, 'runtime.sock');
  const env = {
    ...process.env, TOVARINE_CONTROL: controlPath, TOVARINE_HEADLESS: '1',
    XDG_SESSION_ID: `error-window-${process.pid}`,
  };
  const ctl = new RuntimeControl(controlPath);
  const station = new Child(path.join(prefix, 'pos'), [], { cwd: prefix, env });
  try {
    const err = await eventually(async () => {
      const w = await ctl.window((url) => url.endsWith('/resources/error.html'));
      return w && w.shown ? w : null;
    }, kPatience);
    assert.ok(err, 'error window shown: ' + station.output);
    assert.equal(err.frame, true);
    assert.deepEqual([err.bounds.width, err.bounds.height], [400, 200]);
    const st = await ctl.state();
    assert.ok(!st.windows.some((w) => w.url.includes('/assets/')), 'no main window');
    const below = descendantsOf(station.pid);
    await ctl.close(err);
    const end = await within(station.exited, kPatience);
    assert.deepEqual(end, { code: 0, signal: null });
    // What ran below it ends too, however slowly the machine lets it.
    const alive = () => below.filter((p) => fs.existsSync(`/proc/${p}`) && commandOf(p).length);
    await eventually(() => alive().length === 0, kPatience);
    assert.deepEqual(alive(), []);
  } finally {
    await station.stop();
    fs.rmSync(prefix, { recursive: true, force: true });
  }
});
