// Desktop runtime stand-in: the peer side of the bridge's line protocol. Windows are pages of
// Debian's Chromium driven through playwright-core; what a browser page cannot show (shown,
// minimised, bounds, tray, menus, notifications, dock) is kept as state and reported truthfully.
//
// Command line: main.js <host:port> <singleInstance> [switches...]
// Environment:  TOVARINE_APP_ID (greeting's app target ID, default "app"),
//               TOVARINE_HEADLESS=1 (never show windows; default: headless unless DISPLAY is set),
//               TOVARINE_CONTROL (path of the control socket, see README.md),
//               TOVARINE_CHROMIUM (browser executable, default /usr/bin/chromium),
//               TOVARINE_NO_NOTIFICATIONS=1 (report notifications as not supported).
'use strict';

const fs = require('fs');
const net = require('net');
const path = require('path');
const { chromium } = require('playwright-core');

const greeting = loadGreeting();
const appId = process.env.TOVARINE_APP_ID || 'app';
const [addr] = process.argv.slice(2);

function loadGreeting() {
  for (const p of [path.join(__dirname, 'greeting.json'), path.join(__dirname, '..', '..', 'bridge', 'greeting.json')]) {
    if (fs.existsSync(p)) return JSON.parse(fs.readFileSync(p, 'utf8'));
  }
  throw new Error('greeting.json not found');
}

function log(...a) {
  process.stdout.write(a.join(' ') + '\n');
}
function warn(...a) {
  process.stderr.write(a.join(' ') + '\n');
}

// ---- state -------------------------------------------------------------------------------

const state = {
  displays: JSON.parse(process.env.TOVARINE_DISPLAYS || 'null') || {
    all: [display(1, 0, 0, 1920, 1080)],
    primary: display(1, 0, 0, 1920, 1080),
  },
  windows: new Map(), // id -> window record
  menus: new Map(), // menu id -> tree (EventMenu)
  trays: new Map(), // id -> { id, options, menu }
  notifications: new Map(),
  dock: { shown: true, badge: '', icon: '', bounces: 0, menu: null },
  sessions: new Map(),
};
let browser = null;
let context = null;
let link = null;
let closing = false;

function display(id, x, y, width, height) {
  return {
    bounds: { x, y, height, width },
    id,
    rotation: 0,
    scaleFactor: 1,
    size: { height, width },
    touchSupport: 'unavailable',
    workArea: { x, y, height: height - 40, width },
    workAreaSize: { height: height - 40, width },
  };
}

function primaryDisplay() {
  return state.displays.primary || state.displays.all[0];
}

// ---- link --------------------------------------------------------------------------------

function send(event) {
  if (!link || link.destroyed) return;
  link.write(JSON.stringify(event) + '\n');
}

function done(cmd, name, extra) {
  send(Object.assign({ name, targetID: cmd.targetID }, extra || {}));
}

function connect() {
  const i = addr.lastIndexOf(':');
  const host = addr.slice(0, i);
  const port = Number(addr.slice(i + 1));
  return new Promise((resolve, reject) => {
    const s = net.connect({ host, port }, () => s.write(greeting.prefix + appId + '\n'));
    let buf = '';
    const onData = (d) => {
      buf += d.toString('utf8');
      const nl = buf.indexOf('\n');
      if (nl < 0) return;
      const line = buf.slice(0, nl + 1);
      s.removeListener('data', onData);
      if (line !== greeting.ack) {
        reject(new Error('greeting refused: ' + JSON.stringify(line)));
        s.destroy();
        return;
      }
      resolve({ socket: s, rest: buf.slice(nl + 1) });
    };
    s.on('data', onData);
    s.on('error', reject);
  });
}

function readLines(socket, rest, onLine) {
  let buf = rest;
  const flush = () => {
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, nl).trim();
      buf = buf.slice(nl + 1);
      if (line) onLine(line);
    }
  };
  socket.on('data', (d) => {
    buf += d.toString('utf8');
    flush();
  });
  flush();
}

// ---- windows -----------------------------------------------------------------------------

const pageApi = `(() => {
  if (window.tovarine) return;
  const listeners = [];
  window.tovarine = {
    // message: {event, payload}; the callback receives the program's answer.
    sendMessage(message, callback) {
      const wants = typeof callback === 'function';
      window.__tovarineSend(JSON.stringify(message), wants).then((answer) => {
        if (wants) callback(answer === null || answer === undefined ? undefined : JSON.parse(answer));
      });
    },
    // The listener's return value, or what its promise resolves to, answers a message that asked for one.
    onMessage(listener) {
      listeners.push(listener);
    },
  };
  window.__tovarineDeliver = async (text) => {
    const message = JSON.parse(text);
    let answer;
    for (const l of listeners) {
      const r = await l(message);
      if (r !== undefined) answer = r;
    }
    return answer === undefined ? null : JSON.stringify(answer);
  };
})();`;

function windowBounds(w) {
  return Object.assign({}, w.bounds);
}

async function createWindow(cmd, browserView) {
  const o = cmd.windowOptions || {};
  const d = primaryDisplay().workArea;
  const width = o.width || 800;
  const height = o.height || 600;
  const centered = o.center || o.x === undefined || o.y === undefined;
  const w = {
    id: cmd.targetID,
    sessionId: cmd.sessionId || '',
    url: cmd.url || '',
    options: o,
    browserView,
    parentId: o.parentID || '',
    title: o.title || '',
    shown: o.show !== false,
    minimized: !!o.minimized,
    maximized: !!o.maximized,
    fullscreen: !!o.fullscreen,
    frame: o.frame !== false,
    alwaysOnTop: !!o.alwaysOnTop,
    focused: false,
    devTools: false,
    ignoreMouse: false,
    bounds: {
      x: centered ? d.x + Math.floor((d.width - width) / 2) : o.x,
      y: centered ? d.y + Math.floor((d.height - height) / 2) : o.y,
      height,
      width,
    },
    logs: [],
    callbacks: new Map(),
    nextCallback: 0,
    page: null,
    loaded: null,
  };
  state.windows.set(w.id, w);
  if (w.sessionId) state.sessions.set(w.sessionId, w.id);
  if (w.shown) send({ name: 'window.event.show', targetID: w.id });

  const page = await takePage();
  w.page = page;
  await page.setViewportSize({ width, height });
  await page.exposeBinding('__tovarineSend', (source, text, wants) => pageMessage(w, text, wants));
  await page.addInitScript(pageApi);
  const preload = o.webPreferences && o.webPreferences.preload;
  if (preload && fs.existsSync(preload)) await page.addInitScript({ content: fs.readFileSync(preload, 'utf8') });
  page.on('close', () => {
    if (state.windows.get(w.id) === w && !w.closedSent) closed(w);
  });
  await load(w, () => page.goto(w.url, { waitUntil: 'load' }));
}

// Loads (or reloads) the page and reports the end of the load.
async function load(w, go) {
  w.loaded = (async () => {
    try {
      await go();
      send({ name: 'window.event.ready.to.show', targetID: w.id });
      send({ name: 'window.event.did.finish.load', targetID: w.id });
    } catch (e) {
      warn('window', w.id, 'failed to load', w.url + ':', e.message.split('\n')[0]);
      send({ name: 'window.event.did.fail.load', targetID: w.id });
    }
  })();
  await w.loaded;
}

// The first window takes the page made while the link was coming up (a renderer takes a while
// to start); later windows get new pages.
let sparePage = null;
async function takePage() {
  if (sparePage) {
    const p = sparePage;
    sparePage = null;
    try {
      return await p;
    } catch (e) {
      // fall through to a new page
    }
  }
  return context.newPage();
}

function pageMessage(w, text, wants) {
  const event = { name: 'window.event.message', targetID: w.id, message: JSON.parse(text) };
  if (!wants) {
    send(event);
    return Promise.resolve(null);
  }
  const callbackId = String(++w.nextCallback);
  event.callbackId = callbackId;
  return new Promise((resolve) => {
    w.callbacks.set(callbackId, resolve);
    send(event);
  });
}

async function deliver(w, cmd) {
  if (w.loaded) await w.loaded;
  let answer = null;
  try {
    answer = await w.page.evaluate((t) => window.__tovarineDeliver(t), JSON.stringify(cmd.message === undefined ? null : cmd.message));
  } catch (e) {
    warn('window', w.id, 'could not deliver a message:', e.message.split('\n')[0]);
  }
  if (cmd.callbackId) {
    const ev = { name: 'window.event.message.callback', targetID: w.id, callbackId: cmd.callbackId };
    if (answer !== null) ev.message = JSON.parse(answer);
    send(ev);
  }
}

function closed(w) {
  w.closedSent = true;
  state.windows.delete(w.id);
  send({ name: 'window.event.closed', targetID: w.id });
}

async function closeWindow(w) {
  for (const child of [...state.windows.values()].filter((c) => c.parentId === w.id)) await closeWindow(child);
  if (w.closedSent) return;
  w.closedSent = true;
  state.windows.delete(w.id);
  try {
    await w.page.close();
  } catch (e) {
    // already gone
  }
  send({ name: 'window.event.closed', targetID: w.id });
}

async function resize(w) {
  try {
    await w.page.setViewportSize({ width: Math.max(1, w.bounds.width), height: Math.max(1, w.bounds.height) });
  } catch (e) {
    warn('window', w.id, 'resize:', e.message.split('\n')[0]);
  }
}

async function windowCommand(cmd) {
  if (cmd.name === 'window.cmd.create' || cmd.name === 'window.cmd.createbrowserview') {
    return createWindow(cmd, cmd.name === 'window.cmd.createbrowserview');
  }
  const w = state.windows.get(cmd.targetID);
  if (!w) {
    warn('no window', cmd.targetID, 'for', cmd.name);
    return;
  }
  const o = cmd.windowOptions || {};
  switch (cmd.name) {
    case 'window.cmd.show':
      w.shown = true;
      return done(cmd, 'window.event.show');
    case 'window.cmd.hide':
      w.shown = false;
      return done(cmd, 'window.event.hide');
    case 'window.cmd.focus':
      w.focused = true;
      if (w.page) await w.page.bringToFront().catch(() => {});
      return done(cmd, 'window.event.focus');
    case 'window.cmd.blur':
      w.focused = false;
      return done(cmd, 'window.event.blur');
    case 'window.cmd.center': {
      const d = primaryDisplay().workArea;
      w.bounds.x = d.x + Math.floor((d.width - w.bounds.width) / 2);
      w.bounds.y = d.y + Math.floor((d.height - w.bounds.height) / 2);
      return done(cmd, 'window.event.move', { bounds: windowBounds(w) });
    }
    case 'window.cmd.maximize':
      w.maximized = true;
      return done(cmd, 'window.event.maximize');
    case 'window.cmd.unmaximize':
      w.maximized = false;
      return done(cmd, 'window.event.unmaximize');
    case 'window.cmd.minimize':
      w.minimized = true;
      return done(cmd, 'window.event.minimize');
    case 'window.cmd.restore':
      w.minimized = false;
      return done(cmd, 'window.event.restore');
    case 'window.cmd.movetop':
      return done(cmd, 'window.event.movetop');
    case 'window.cmd.reload':
      return load(w, () => w.page.reload({ waitUntil: 'load' }));
    case 'window.cmd.close':
    case 'window.cmd.destroy':
      return closeWindow(w);
    case 'window.cmd.move':
      if (o.x !== undefined) w.bounds.x = o.x;
      if (o.y !== undefined) w.bounds.y = o.y;
      return done(cmd, 'window.event.move', { bounds: windowBounds(w) });
    case 'window.cmd.resize':
      if (o.width !== undefined) w.bounds.width = o.width;
      if (o.height !== undefined) w.bounds.height = o.height;
      await resize(w);
      return done(cmd, 'window.event.resize', { bounds: windowBounds(w) });
    case 'window.cmd.set.bounds': {
      const b = cmd.bounds || {};
      for (const k of ['x', 'y', 'width', 'height']) if (b[k] !== undefined) w.bounds[k] = b[k];
      await resize(w);
      return done(cmd, 'window.event.resize', { bounds: windowBounds(w) });
    }
    case 'window.cmd.setfullscreen':
      w.fullscreen = !!o.fullscreen;
      return done(cmd, 'window.event.setfullscreen');
    case 'window.cmd.setframeshow':
      w.frame = !!o.frame;
      return done(cmd, 'window.event.setframeshow');
    case 'window.cmd.set.ignore.mouse.events':
      w.ignoreMouse = !!cmd.ignore;
      return done(cmd, 'window.event.set.ignore.mouse.events');
    case 'window.cmd.is.move.right': {
      const m = cmd.windowMoveRightOptions || {};
      w.bounds.x += (m.moveByX || 0) * (m.px || 0);
      return done(cmd, 'window.event.is.move.right', { bounds: windowBounds(w) });
    }
    case 'window.cmd.setautoresize':
      w.autoResize = cmd.autoResizeOptions || {};
      return done(cmd, 'window.event.setautoresize');
    case 'window.cmd.web.contents.execute.javascript':
      if (w.loaded) await w.loaded;
      try {
        await w.page.evaluate(cmd.code || '');
      } catch (e) {
        warn('window', w.id, 'script failed:', e.message.split('\n')[0]);
      }
      return done(cmd, 'window.event.web.contents.executed.javascript');
    case 'window.cmd.getbounds':
      return done(cmd, 'window.event.getbounds', { bounds: windowBounds(w) });
    case 'window.cmd.ismaximized':
      return done(cmd, 'window.event.ismaximized', { windowOptions: { maximized: w.maximized } });
    case 'window.cmd.web.contents.open.dev.tools':
      w.devTools = true;
      return;
    case 'window.cmd.web.contents.close.dev.tools':
      w.devTools = false;
      return;
    case 'window.cmd.log':
      w.logs.push(cmd.message);
      log('window', w.id, 'log:', JSON.stringify(cmd.message));
      return;
    case 'window.cmd.message':
      return deliver(w, cmd);
    case 'window.cmd.message.callback': {
      const resolve = w.callbacks.get(cmd.callbackId);
      if (!resolve) return;
      w.callbacks.delete(cmd.callbackId);
      return resolve(cmd.message === undefined ? null : JSON.stringify(cmd.message));
    }
    case 'web.contents.event.login.callback':
      w.login = { username: cmd.username || '', password: cmd.password ? '***' : '' };
      return;
    default:
      warn('unknown window command', cmd.name);
  }
}

// ---- menus, tray, dock, notifications ----------------------------------------------------

// The first sub menu (kind "menu") or menu item (kind "item") with the id, in every menu tree.
function findNode(id, kind) {
  const walk = (sm) => {
    if (!sm) return null;
    if (kind === 'menu' && sm.id === id) return sm;
    for (const it of sm.items || []) {
      if (kind === 'item' && it.id === id) return it;
      const f = walk(it.submenu);
      if (f) return f;
    }
    return null;
  };
  for (const m of state.menus.values()) {
    const f = walk(m);
    if (f) return f;
  }
  return null;
}
const findSubMenu = (id) => findNode(id, 'menu');
const findItem = (id) => findNode(id, 'item');

function menuCommand(cmd) {
  switch (cmd.name) {
    case 'menu.cmd.create':
      state.menus.set(cmd.targetID, cmd.menu || { id: cmd.targetID, rootId: '' });
      return done(cmd, 'menu.event.created');
    case 'menu.cmd.destroy':
      state.menus.delete(cmd.targetID);
      return done(cmd, 'menu.event.destroyed');
    case 'sub.menu.cmd.append':
    case 'sub.menu.cmd.insert': {
      const sm = findSubMenu(cmd.targetID);
      if (sm && cmd.menuItem) {
        sm.items = sm.items || [];
        const at = cmd.name === 'sub.menu.cmd.insert' ? cmd.menuItemPosition || 0 : sm.items.length;
        sm.items.splice(at, 0, cmd.menuItem);
      }
      return done(cmd, cmd.name === 'sub.menu.cmd.insert' ? 'sub.menu.event.inserted' : 'sub.menu.event.appended');
    }
    case 'sub.menu.cmd.popup':
      return done(cmd, 'sub.menu.event.popped.up');
    case 'sub.menu.cmd.close.popup':
      return done(cmd, 'sub.menu.event.closed.popup');
  }
  const setters = {
    'menu.item.cmd.set.checked': 'menu.item.event.checked.set',
    'menu.item.cmd.set.enabled': 'menu.item.event.enabled.set',
    'menu.item.cmd.set.label': 'menu.item.event.label.set',
    'menu.item.cmd.set.visible': 'menu.item.event.visible.set',
  };
  if (setters[cmd.name]) {
    const it = findItem(cmd.targetID);
    if (it) it.options = Object.assign(it.options || {}, cmd.menuItemOptions || {});
    return done(cmd, setters[cmd.name]);
  }
  warn('unknown menu command', cmd.name);
}

function otherCommand(cmd) {
  switch (cmd.name) {
    case 'tray.cmd.create':
      state.trays.set(cmd.targetID, { id: cmd.targetID, options: cmd.trayOptions || {} });
      return done(cmd, 'tray.event.created');
    case 'tray.cmd.destroy':
      state.trays.delete(cmd.targetID);
      return done(cmd, 'tray.event.destroyed');
    case 'tray.cmd.set.image': {
      const t = state.trays.get(cmd.targetID);
      if (t) t.options.image = cmd.image;
      return done(cmd, 'tray.event.image.set');
    }
    case 'dock.cmd.bounce':
      return done(cmd, 'dock.event.bouncing', { id: ++state.dock.bounces });
    case 'dock.cmd.bounce.downloads':
      return done(cmd, 'dock.event.download.bouncing');
    case 'dock.cmd.cancel.bounce':
      return done(cmd, 'dock.event.bouncing.cancelled');
    case 'dock.cmd.hide':
      state.dock.shown = false;
      return done(cmd, 'dock.event.hidden');
    case 'dock.cmd.show':
      state.dock.shown = true;
      return done(cmd, 'dock.event.shown');
    case 'dock.cmd.set.badge':
      state.dock.badge = cmd.badge || '';
      return done(cmd, 'dock.event.badge.set');
    case 'dock.cmd.set.icon':
      state.dock.icon = cmd.image || '';
      return done(cmd, 'dock.event.icon.set');
    case 'notification.cmd.create':
      state.notifications.set(cmd.targetID, { id: cmd.targetID, options: cmd.notificationOptions || {}, shown: false });
      return done(cmd, 'notification.event.created');
    case 'notification.cmd.show': {
      const n = state.notifications.get(cmd.targetID);
      if (n) n.shown = true;
      return done(cmd, 'notification.event.shown');
    }
    case 'session.cmd.clear.cache':
      return done(cmd, 'session.event.cleared.cache');
    case 'session.cmd.flush.storage':
      return done(cmd, 'session.event.flushed.storage');
    case 'app.cmd.quit':
      return shutdown(0);
  }
  warn('unknown command', cmd.name);
}

// Commands of one window run in order; everything else at once.
function handle(line) {
  let cmd;
  try {
    cmd = JSON.parse(line);
  } catch (e) {
    warn('bad line:', e.message);
    return;
  }
  const run = async () => {
    if (cmd.name.startsWith('window.') || cmd.name.startsWith('web.contents.')) {
      if (cmd.name === 'window.cmd.message') return windowCommand(cmd);
      const key = cmd.targetID;
      const prev = queues.get(key) || Promise.resolve();
      const next = prev.then(() => windowCommand(cmd)).catch((e) => warn(cmd.name, 'failed:', e.message.split('\n')[0]));
      queues.set(key, next);
      return next;
    }
    if (cmd.name.startsWith('menu.') || cmd.name.startsWith('sub.menu.')) return menuCommand(cmd);
    return otherCommand(cmd);
  };
  run().catch((e) => warn(cmd.name, 'failed:', e.message.split('\n')[0]));
}
const queues = new Map();

// ---- control channel ---------------------------------------------------------------------

function snapshot() {
  return {
    windows: [...state.windows.values()].map((w) => ({
      id: w.id,
      sessionId: w.sessionId,
      url: w.url,
      title: w.title,
      parentId: w.parentId,
      browserView: w.browserView,
      shown: w.shown,
      minimized: w.minimized,
      maximized: w.maximized,
      fullscreen: w.fullscreen,
      frame: w.frame,
      alwaysOnTop: w.alwaysOnTop,
      focused: w.focused,
      devTools: w.devTools,
      ignoreMouse: w.ignoreMouse,
      bounds: windowBounds(w),
      logs: w.logs,
    })),
    menus: [...state.menus.values()],
    trays: [...state.trays.values()],
    notifications: [...state.notifications.values()],
    dock: state.dock,
    displays: state.displays,
  };
}

function pickTray(req) {
  if (req.tray) return state.trays.get(req.tray);
  return state.trays.values().next().value;
}

async function control(req) {
  switch (req.op) {
    case 'state':
      return snapshot();
    case 'close': {
      const w = state.windows.get(req.window);
      if (!w) throw new Error('no window ' + req.window);
      const custom = w.options.custom || {};
      if (custom.hideOnClose) {
        w.shown = false;
        send({ name: 'window.event.hide', targetID: w.id });
      } else if (custom.minimizeOnClose) {
        w.minimized = true;
        send({ name: 'window.event.minimize', targetID: w.id });
      }
      send({ name: 'window.cmd.close', targetID: w.id });
      return {};
    }
    case 'click': {
      const it = findItem(req.item);
      if (!it) throw new Error('no menu item ' + req.item);
      const o = it.options || {};
      if (o.type === 'checkbox') o.checked = !o.checked;
      send({ name: 'menu.item.event.clicked', targetID: it.id, menuItemOptions: o });
      return {};
    }
    case 'clickTray':
    case 'doubleClickTray': {
      const t = pickTray(req);
      if (!t) throw new Error('no tray');
      send({ name: req.op === 'clickTray' ? 'tray.event.clicked' : 'tray.event.double.clicked', targetID: t.id });
      return {};
    }
    case 'setDisplays': {
      const before = new Set(state.displays.all.map((d) => d.id));
      const all = req.all || [];
      const primary = all.find((d) => d.id === req.primary) || all[0];
      state.displays = { all, primary };
      const after = new Set(all.map((d) => d.id));
      let name = 'display.event.metrics.changed';
      if ([...after].some((id) => !before.has(id))) name = 'display.event.added';
      else if ([...before].some((id) => !after.has(id))) name = 'display.event.removed';
      send({ name, targetID: appId, displays: state.displays });
      return { event: name };
    }
    case 'screenshot': {
      const w = state.windows.get(req.window);
      if (!w) throw new Error('no window ' + req.window);
      if (w.loaded) await w.loaded;
      await w.page.screenshot({ path: req.path });
      return { path: req.path };
    }
    case 'eval': {
      const w = state.windows.get(req.window);
      if (!w) throw new Error('no window ' + req.window);
      if (w.loaded) await w.loaded;
      return { value: await w.page.evaluate(req.code) };
    }
  }
  throw new Error('unknown op ' + req.op);
}

function startControl() {
  const p = process.env.TOVARINE_CONTROL;
  if (!p) return null;
  try {
    fs.unlinkSync(p);
  } catch (e) {
    // not there
  }
  const server = net.createServer((c) => {
    let buf = '';
    let chain = Promise.resolve();
    c.on('data', (d) => {
      buf += d.toString('utf8');
      let nl;
      while ((nl = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        if (!line.trim()) continue;
        chain = chain.then(async () => {
          let reply;
          try {
            reply = Object.assign({ ok: true }, await control(JSON.parse(line)));
          } catch (e) {
            reply = { ok: false, error: e.message.split('\n')[0] };
          }
          if (!c.destroyed) c.write(JSON.stringify(reply) + '\n');
        });
      }
    });
    c.on('error', () => {});
  });
  server.listen(p);
  return server;
}

// ---- start and end -----------------------------------------------------------------------

let controlServer = null;

async function shutdown(code) {
  if (closing) return;
  closing = true;
  if (controlServer) controlServer.close();
  if (process.env.TOVARINE_CONTROL) {
    try {
      fs.unlinkSync(process.env.TOVARINE_CONTROL);
    } catch (e) {
      // gone
    }
  }
  try {
    if (browser) await browser.close();
  } catch (e) {
    // already gone
  }
  if (link && !link.destroyed) link.end();
  process.exit(code);
}

async function main() {
  if (!addr) {
    warn('usage: main.js <host:port> <singleInstance> [switches...]');
    process.exit(2);
  }
  process.on('SIGTERM', () => shutdown(0));
  process.on('SIGINT', () => shutdown(0));
  const headless = process.env.TOVARINE_HEADLESS === '1' || !process.env.DISPLAY;
  browser = await chromium.launch({
    executablePath: process.env.TOVARINE_CHROMIUM || '/usr/bin/chromium',
    headless,
    // Pages come from loopback; no other name is ever looked up (Chromium's own services would).
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1'],
  });
  context = await browser.newContext();
  sparePage = context.newPage();
  sparePage.catch(() => {});
  const { socket, rest } = await connect();
  link = socket;
  socket.setNoDelay(true);
  socket.on('close', () => shutdown(0));
  socket.on('error', (e) => warn('link:', e.message));
  controlServer = startControl();
  readLines(socket, rest, handle);
  send({
    name: 'app.event.ready',
    targetID: appId,
    displays: state.displays,
    supported: { notification: process.env.TOVARINE_NO_NOTIFICATIONS !== '1' },
  });
  log('runtime ready (' + (headless ? 'headless' : 'windows shown') + ')');
}

main().catch((e) => {
  warn('runtime failed:', e.message);
  shutdown(1);
});
