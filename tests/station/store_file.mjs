// The station's store file (data/data.db) as another program sees it: seeded with a bound
// station's record before a start, or held locked for a while. Through python3's sqlite3.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const SEED = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE init_configs (id integer PRIMARY KEY AUTOINCREMENT, bound integer,"
           " pos_id integer, pos_sn text, proxy_address text, console_ip text, cashier_id text)")
db.execute("INSERT INTO init_configs VALUES (1, 1, ?, ?, ?, '', '')",
           (int(sys.argv[2]), sys.argv[3], sys.argv[4]))
db.commit()
`;

// Holds an exclusive transaction from "locked" on standard output until a line on its input.
const LOCK = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
sys.stdin.readline()
db.execute("COMMIT")
`;

export function storePath(prefix) {
  return path.join(prefix, 'data', 'data.db');
}

// Writes the record of a station bound as `posId`/`posSn` to the proxy service at `address`.
export function seedStore(prefix, { posId, posSn, address }) {
  fs.mkdirSync(path.dirname(storePath(prefix)), { recursive: true });
  const r = spawnSync('python3', ['-c', SEED, storePath(prefix), String(posId), posSn, address],
    { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('seeding the store failed: ' + r.stderr);
}

// Locks the store; resolves once it is locked, with release() that lets it go.
export async function lockStore(prefix) {
  const p = spawn('python3', ['-c', LOCK, storePath(prefix)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => p.on('exit', resolve));
  await new Promise((resolve, reject) => {
    p.stdout.on('data', (d) => { if (String(d).includes('locked')) resolve(); });
    p.on('exit', (code) => reject(new Error('the store locker ended with ' + code)));
  });
  let released = null;
  return {
    release: () => (released ??= (p.stdin.end('\n'), exited)),
  };
}
