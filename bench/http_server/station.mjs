// The page server of the running station beside nginx: installs the build, opens the station as
// the run command does (the proxy simulator, the runtime stand-in with both windows open, the
// station's own logger and routes; bench/common/station.mjs), then runs http_bench against the
// worker's page server on the files it serves, beside nginx with its access log (or, with
// --nginx-without-log, without). `--conf <conf.yml>` is the station's configuration (its logger
// level, say); without it the station runs on its defaults, as it ships.
//
//   node bench/http_server/station.mjs <build folder> [seconds-per-round] [rounds]
//        [--conf <conf.yml>] [--nginx-without-log]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { openStation } from '../common/station.mjs';

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at < 0 ? undefined : args.splice(at, at + 1 < args.length ? 2 : 1)[1];
};
const flag = (name) => {
  const at = args.indexOf(name);
  if (at >= 0) args.splice(at, 1);
  return at >= 0;
};
const confFile = option('--conf');
const nginxLog = !flag('--nginx-without-log');
const build = path.resolve(args[0] || 'build/rel');
const seconds = args[1] || '2';
const rounds = args[2] || '5';
const conf = confFile ? fs.readFileSync(confFile, 'utf8') : undefined;
const bench = path.join(build, 'bench', 'http_server', 'http_bench');
if (!fs.existsSync(bench)) throw new Error(`${bench} is missing: build the target http_bench`);

const { worker, prefix, pageUrl, stop } = await openStation(build, 'station-http', conf);
try {
  // nginx's workers run as another user when it is started as root.
  if (process.getuid && process.getuid() === 0) fs.chmodSync(prefix, 0o755);
  const port = new URL(pageUrl).port;
  console.log(`station worker ${worker}, page server ${port}, program folder ${prefix}`);
  const run = spawn(bench, ['--station', port, path.join(prefix, 'resources', 'dist'), seconds,
    rounds, nginxLog ? 'access-log' : 'no-access-log'], { stdio: 'inherit' });
  const code = await new Promise((resolve) => run.on('exit', (c) => resolve(c)));
  process.exitCode = code ?? 1;
} finally {
  await stop();
}
