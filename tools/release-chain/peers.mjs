// Peers of the release chain, all on loopback and in temporary folders: nginx serving an update
// description and a release's files, the release itself (the next build of the station, its
// `version` file, a changed resource file), and the chain's program folder inside an
// installation root. Every process is started here and stopped by its id.
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import { Child, eventually, install, tempDir } from '../sample-frontend/peers.mjs';

export const md5 = (bytes) => crypto.createHash('md5').update(bytes).digest('hex');

// The updater's log of the station's application, decoded (UTF-16LE after its byte-order mark).
export const kApplicationName = 'Corvanepos端';
export function updaterLogPath(prefix) {
  return path.join(prefix, 'update', `${kApplicationName}_Updater.log`);
}
export function readUpdaterLog(prefix) {
  let bytes;
  try { bytes = fs.readFileSync(updaterLogPath(prefix)); } catch { return ''; }
  if (bytes.length < 2 || bytes[0] !== 0xff || bytes[1] !== 0xfe) return '';
  return new TextDecoder('utf-16le').decode(bytes.subarray(2));
}

// A free TCP port on 127.0.0.1 at the time of the call.
export async function freePort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

async function accepts(port) {
  return new Promise((resolve) => {
    const c = net.createConnection({ host: '127.0.0.1', port });
    c.on('connect', () => { c.destroy(); resolve(true); });
    c.on('error', () => resolve(false));
  });
}

// nginx with a private configuration, serving `root` over HTTP on 127.0.0.1 with its default
// fast paths (sendfile, one worker per core). With `auth` ({user, password}) every request needs
// those Basic credentials.
export class Nginx {
  constructor(root, { auth } = {}) {
    this.root = path.resolve(root);
    this.auth = auth;
  }
  static available() { return fs.existsSync('/usr/sbin/nginx'); }
  async start() {
    this.dir = tempDir('nginx');
    for (const d of ['tmp', 'logs']) fs.mkdirSync(path.join(this.dir, d));
    const d = (n) => path.join(this.dir, n);
    const asRoot = process.getuid && process.getuid() === 0;
    let guard = '';
    if (this.auth) {
      fs.writeFileSync(d('htpasswd'), `${this.auth.user}:{PLAIN}${this.auth.password}\n`);
      guard = `auth_basic "release"; auth_basic_user_file ${d('htpasswd')};`;
    }
    for (let attempt = 0; attempt < 5; attempt++) {
      this.port = await freePort();
      fs.writeFileSync(d('nginx.conf'), [
        asRoot ? 'user root;' : '',
        'daemon off;', 'worker_processes auto;', `pid ${d('nginx.pid')};`,
        `error_log ${d('logs/error.log')} warn;`,
        'events { worker_connections 1024; }',
        'http {',
        `  access_log ${d('logs/access.log')};`,
        ...['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map(
          (k) => `  ${k}_temp_path ${d('tmp/' + k)};`),
        '  default_type application/octet-stream;',
        '  sendfile on; tcp_nopush on; keepalive_requests 100000;',
        `  server { listen 127.0.0.1:${this.port}; root ${this.root}; ${guard} }`,
        '}', '',
      ].join('\n'));
      this.child = new Child('/usr/sbin/nginx', ['-p', this.dir, '-c', d('nginx.conf')]);
      const up = await eventually(async () => (await accepts(this.port)) || this.child.proc.exitCode !== null, 5000);
      if (up && this.child.proc.exitCode === null) return this;
      await this.child.stop();
    }
    throw new Error('nginx did not start: ' + this.child.output);
  }
  get base() { return `http://127.0.0.1:${this.port}`; }
  // The request lines answered so far ("GET /release/pos HTTP/1.1" 200 ...).
  requests() {
    try { return fs.readFileSync(path.join(this.dir, 'logs/access.log'), 'utf8').split('\n').filter(Boolean); } catch { return []; }
  }
  async stop() {
    if (this.child) await this.child.stop();
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

const xmlText = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

// The update description of a release. `files` are {name, rel, bytes, hash?}: `rel` is the path
// in the program folder (with "/"), `hash` the digest the description names (the MD5 of `bytes`
// unless given otherwise). Each file is checked by its digest, downloaded from
// `<base>/<dir>/<name>` and copied over its place. `ini` items are {file, group, key, value};
// `lastAction`, a FILE element appended after the files (a failing action, say); `close`, what
// becomes of the running application ("" leaves it alone).
export function updateDescription({
  version, base, dir = 'release', files, ini = [], lastAction = '', close = 'restart',
}) {
  const win = (rel) => '%approot%\\' + rel.split('/').join('\\');
  const fileXml = files.map((f) => [
    `    <FILE name="${xmlText(f.name)}" location="${xmlText(win(f.rel))}" hash="${f.hash ?? md5(f.bytes)}" check="hash">`,
    `      <ACTION type="download"><LOCATION>${xmlText(`${base}/${dir}/${f.name}`)}</LOCATION></ACTION>`,
    `      <ACTION type="copy"><OLDLOCATION>%updatertemproot%${xmlText(f.name)}</OLDLOCATION>` +
      `<NEWLOCATION>${xmlText(win(f.rel))}</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION>`,
    '    </FILE>',
  ].join('\n'));
  const iniXml = ini.map((i) =>
    `    <ITEM><LOCATION>${xmlText(i.file)}</LOCATION><GROUP>${xmlText(i.group)}</GROUP>` +
    `<KEY>${xmlText(i.key)}</KEY><VALUE>${xmlText(i.value)}</VALUE></ITEM>`);
  return [
    '<?xml version="1.0"?>',
    '<UPDATEINFO>',
    '  <GENERAL>',
    `    <VERSION>${xmlText(version)}</VERSION>`,
    close ? `    <CLOSEAPPLICATION>${close}</CLOSEAPPLICATION>` : '',
    '    <CHECKSEPARATELY>true</CHECKSEPARATELY>',
    '    <ENABLEROLLBACK>true</ENABLEROLLBACK>',
    '  </GENERAL>',
    '  <FILES>', ...fileXml, lastAction, '  </FILES>',
    ...(iniXml.length ? ['  <INI>', ...iniXml, '  </INI>'] : []),
    '</UPDATEINFO>', '',
  ].filter((l) => l !== '').join('\r\n');
}

// A FILE whose run action names a program that is not there: the installation fails at its last
// file action.
export const failingRunAction = [
  '    <FILE name="after-install" location="" check="">',
  '      <ACTION type="run"><LOCATION>%approot%\\tools\\missing-after-install</LOCATION></ACTION>',
  '    </FILE>',
].join('\n');

// Writes the release's files under `<root>/<dir>/` (by name) and its description as
// `<root>/<dir>/updatefile.xml`; `served` replaces the bytes nginx serves for a name (a damaged
// copy on the server). Gives the description's address.
export function publishRelease(root, base, release, { dir = 'release', served = {} } = {}) {
  const out = path.join(root, dir);
  fs.mkdirSync(out, { recursive: true });
  for (const f of release.files) fs.writeFileSync(path.join(out, f.name), served[f.name] ?? f.bytes);
  fs.writeFileSync(path.join(out, 'updatefile.xml'), updateDescription({ ...release, base, dir }));
  return `${base}/${dir}/updatefile.xml`;
}

// The next release of the station, from a build folder: the second build of pos (tests/release
// next/pos) with its `version` file, and a changed page of the front end.
export function nextRelease(build, prefix) {
  const next = path.join(build, 'tests', 'release', 'next');
  const version = fs.readFileSync(path.join(next, 'version'), 'utf8').trim();
  const index = fs.readFileSync(path.join(prefix, 'resources/dist/index.html'), 'utf8');
  const page = index.replace('</head>', `<meta name="release" content="${version}">\n</head>`);
  if (page === index) throw new Error('index.html has no </head>');
  return {
    version,
    files: [
      { name: 'pos', rel: 'pos', bytes: fs.readFileSync(path.join(next, 'pos')) },
      { name: 'version', rel: 'version', bytes: Buffer.from(version + '\n') },
      { name: 'index.html', rel: 'resources/dist/index.html', bytes: Buffer.from(page) },
    ],
    ini: [{
      file: '%approot%\\..\\updater.ini', group: 'General', key: 'ApplicationVersion', value: version,
    }],
  };
}

// An installation root with the program folder `<root>/pos` laid out from the build and the
// installer's own settings file `<root>/updater.ini`, naming the installed main version. The
// root is `at` (emptied first) when given, else a new temporary folder.
export function installRoot(build, tag, at) {
  let root = at;
  if (root) {
    fs.rmSync(root, { recursive: true, force: true });
    fs.mkdirSync(root, { recursive: true });
  } else {
    root = tempDir(tag);
  }
  const prefix = install(build, path.join(root, 'pos'));
  const cmake = fs.readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8');
  const m = /^CMAKE_PROJECT_VERSION:STATIC=(.*)$/m.exec(cmake);
  const version = m ? m[1] : '0.0.0.0';
  fs.writeFileSync(path.join(root, 'updater.ini'), `[General]\r\nApplicationVersion=${version}\r\n`);
  return { root, prefix, version };
}

// Every file under `dir` (relative path → bytes), for byte-for-byte comparisons.
export function snapshot(dir, skip = () => false) {
  const out = new Map();
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      const rel = path.relative(dir, p);
      if (skip(rel)) continue;
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) out.set(rel, fs.readFileSync(p));
    }
  };
  walk(dir);
  return out;
}

// The differences between two snapshots, as "changed x", "added x", "removed x".
export function differences(before, after) {
  const out = [];
  for (const [rel, bytes] of before) {
    if (!after.has(rel)) out.push('removed ' + rel);
    else if (!bytes.equals(after.get(rel))) out.push('changed ' + rel);
  }
  for (const rel of after.keys()) if (!before.has(rel)) out.push('added ' + rel);
  return out.sort();
}

// Serves the proxy simulator's release answer: the release's version, the digest of its
// `version` file and the description's address.
export async function nameRelease(sim, release, descriptionUrl, updateType = 0) {
  const versionFile = release.files.find((f) => f.name === 'version');
  await sim.call('POST', '/reply', {
    type: '0xa0002010', mode: 'fixed',
    payload: {
      version_number: release.version, version_hash: md5(versionFile.bytes), file_down_url: '',
      xml_down_url: descriptionUrl, client_id: 'sim-client', update_type: updateType,
    },
  });
}
