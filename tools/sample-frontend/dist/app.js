// A sample front end for running and testing the station. It talks to the station only through
// the desktop runtime's page API (window.tovarine) and the loopback server's forwarding route.
(function () {
  'use strict';

  const api = window.tovarine;
  const $ = (id) => document.getElementById(id);

  // What tests and people can look at: every message from the station, in arrival order.
  const sample = {
    messages: [],
    answers: [],
    state: { view: 'wait', link: null, mac: '', address: '', version: '', floatwindow: false },
  };
  window.sample = sample;

  const route = location.hash || '';
  sample.state.floatwindow = route.startsWith('#/floatwindow');

  function show(view) {
    sample.state.view = view;
    for (const el of document.querySelectorAll('.view')) el.hidden = el.id !== 'view-' + view;
  }

  function text(v) {
    return typeof v === 'string' ? v : JSON.stringify(v);
  }

  function note(line) {
    const li = document.createElement('li');
    li.textContent = line;
    $('events').prepend(li);
  }

  // Sends one page message and resolves with the station's answer ({event, payload}).
  sample.send = function (event, payload) {
    return new Promise((resolve) => {
      const msg = payload === undefined ? { event } : { event, payload };
      api.sendMessage(msg, (answer) => {
        sample.answers.push({ event, answer });
        $('answer').textContent = event + ' → ' + text(answer);
        answered(event, answer);
        resolve(answer);
      });
    });
  };

  // Resolves with the first message named `event` (already received or still to come).
  sample.waitFor = function (event, timeoutMs) {
    const seen = sample.messages.find((m) => m.event === event);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no ' + event)), timeoutMs || 10000);
      waiters.push({ event, resolve: (m) => { clearTimeout(timer); resolve(m); } });
    });
  };
  let waiters = [];

  // Posts a request to the proxy service through the loopback server.
  sample.forward = async function (name, body) {
    const res = await fetch('/active/v1/pos/' + encodeURIComponent(name), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: typeof body === 'string' ? body : JSON.stringify(body),
    });
    const answer = { status: res.status, body: await res.text() };
    $('forward-answer').textContent = answer.status + ' ' + answer.body;
    return answer;
  };

  function setLink(payload) {
    let state = null;
    try { state = JSON.parse(payload).state; } catch (e) { state = null; }
    sample.state.link = state;
    const badge = $('link');
    badge.textContent = 'link: ' + (state === null ? '?' : state);
    badge.classList.toggle('up', state > 0);
  }

  api.onMessage((msg) => {
    if (!msg || typeof msg !== 'object') return;
    sample.messages.push(msg);
    note(msg.event + ' ' + (msg.payload === undefined ? '' : text(msg.payload)));
    waiters = waiters.filter((w) => (w.event === msg.event ? (w.resolve(msg), false) : true));
    switch (msg.event) {
      case 'event.page.redirect.init':
        sample.state.mac = msg.payload;
        $('mac').textContent = msg.payload;
        show('init');
        break;
      case 'event.page.redirect.login':
        show('login');
        break;
      case 'event.page.redirect.error':
        $('error-text').textContent = text(msg.payload);
        show('error');
        break;
      case 'event.page.proxyStateChg':
        setLink(msg.payload);
        break;
    }
  });

  // The views follow the answers, whether a person clicked or a test sent the message.
  function answered(event, answer) {
    const p = (answer && answer.payload) || {};
    if (sample.state.floatwindow || p.Errno !== 0) return;
    if (event === 'event.page.init') show('login');
    if (event === 'event.page.Logged' && p.Data) {
      sample.state.address = p.Data.address;
      sample.state.version = p.Data.version;
      $('address').textContent = p.Data.address;
      $('version').textContent = 'v' + p.Data.version;
      show('home');
    }
  }

  function bind() {
    return sample.send('event.page.init', {
      pos_id: Number($('pos-id').value),
      pos_sn: $('pos-sn').value,
      proxy_address: $('proxy-address').value,
    });
  }

  function login() {
    return sample.send('event.page.Logged', { token: $('token').value });
  }

  if (sample.state.floatwindow) {
    document.body.classList.add('float');
    const query = new URLSearchParams(route.slice(route.indexOf('?') + 1));
    const token = query.get('token') || '';
    sample.state.hasToken = token.length > 0;
    $('float-token').textContent = token ? 'logged in' : 'no token';
    $('to-main').onclick = () => sample.send('event.page.forwardEvent', { from: 'secondary', at: Date.now() });
    show('float');
  } else {
    $('bind').onclick = bind;
    $('login').onclick = login;
    $('forward').onclick = () => sample.forward($('req-name').value, $('req-body').value);
    $('printers').onclick = () => sample.send('event.page.listPrinter');
    $('to-secondary').onclick = () => sample.send('event.page.forwardEvent', { from: 'main', at: Date.now() });
    $('restart').onclick = () => sample.send('event.page.update', { level: 1 });
  }
  sample.state.preloaded = window.stationPreloaded === true;
})();
