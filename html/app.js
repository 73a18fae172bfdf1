// The stand-in front end: follows the "info" and "perf" channels and drives
// the project route and the file browser route where this player serves
// them. Everything goes to the page's own origin; text from the player is
// shown as text, never as markup.
'use strict';

const wsBase = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/';
const $ = (id) => document.getElementById(id);

const state = {
  projectRoute: false,  // POST/GET "project" answers
  filesRoute: false,    // GET "op/filesys" answers
  status: null,         // the newest status push
  names: new Map(),     // composition uid -> name, from the project tree
  rows: new Map(),      // composition uid -> its table row
  target: 0,            // the composition new media go to
  folder: '$[home]',
  parents: [],
  events: [],
};

// A request to the player; {status, body} with body parsed when it is JSON.
async function call(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.body = JSON.stringify(body);
    options.headers['Content-Type'] = 'application/json';
  }
  const reply = await fetch('/' + path, options);
  const text = await reply.text();
  let parsed = text;
  try { parsed = JSON.parse(text); } catch (e) { /* plain text reply */ }
  return { status: reply.status, body: parsed };
}

function projectAction(req, args) {
  return call('POST', 'project', Object.assign({ req }, args));
}

// ---------------------------------------------------------------- status

function follow(channel, onMessage, onState) {
  const ws = new WebSocket(wsBase + channel);
  ws.onopen = () => onState && onState(true);
  ws.onmessage = (m) => {
    let value = null;
    try { value = JSON.parse(m.data); } catch (e) { return; }
    onMessage(value);
  };
  ws.onclose = () => {
    if (onState) onState(false);
    setTimeout(() => follow(channel, onMessage, onState), 2000);
  };
}

function yesNo(b) { return b ? 'on' : 'off'; }

function showStatus(s) {
  state.status = s;
  if (!s || typeof s !== 'object') return;
  $('project-name').textContent = s['project-name'] || '(none)';
  $('project-path').textContent = s['project-path'] || '–';
  $('engine-time').textContent = Number(s.time || 0).toFixed(2) + ' s';
  $('show-mode').textContent = yesNo(s['show-mode']);
  $('audio').textContent = (s['audio-mute'] ? 'muted, ' : '') + 'volume ' + Number(s['audio-volume'] || 0).toFixed(2);
  $('version').textContent = s.version || '–';
  if (Array.isArray(s.task)) {
    for (const t of s.task) state.events.push(String(t.task));
    state.events = state.events.slice(-6);
    $('events').textContent = 'Events: ' + state.events.join(', ');
    if (s.task.some((t) => t.task === 'project-loaded')) loadNames();
  }
  showCompositions(Array.isArray(s.comp) ? s.comp : []);
}

// ---------------------------------------------------------- compositions

// Names of the project's objects by uid, from its saved form.
async function loadNames() {
  if (!state.projectRoute) return;
  const r = await call('GET', 'project?req=tree');
  if (r.status !== 200) return;
  const walk = (v) => {
    if (Array.isArray(v)) { v.forEach(walk); return; }
    if (!v || typeof v !== 'object') return;
    if (v._uid !== undefined) {
      const name = v.name || (v.values && v.values.name);
      if (name) state.names.set(Number(v._uid), String(name));
    }
    Object.values(v).forEach(walk);
  };
  walk(r.body);
  for (const [uid, row] of state.rows) row.cells[1].textContent = state.names.get(uid) || '';
}

function button(label, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  b.disabled = !state.projectRoute;
  b.addEventListener('click', onClick);
  return b;
}

function transport(uid, action, extra) {
  return projectAction('composition.' + action, Object.assign({ 'src-uid': uid }, extra || {}));
}

function makeRow(uid) {
  const row = document.createElement('tr');
  row.dataset.uid = String(uid);
  for (let i = 0; i < 5; ++i) row.appendChild(document.createElement('td'));
  const pick = document.createElement('input');
  pick.type = 'radio';
  pick.name = 'target';
  pick.title = 'media are added here';
  pick.addEventListener('change', () => { state.target = uid; });
  row.cells[0].append(pick, ' ' + uid);
  const seek = document.createElement('input');
  seek.type = 'number';
  seek.min = '0';
  seek.step = '0.1';
  seek.value = '0';
  seek.className = 'seek';
  row.cells[4].append(
    button('Play', () => transport(uid, 'play')),
    button('Pause', () => transport(uid, 'pause')),
    button('Stop', () => transport(uid, 'stop')),
    seek,
    button('Seek', () => transport(uid, 'set-time', { time: Number(seek.value) })));
  row.cells[1].textContent = state.names.get(uid) || '';
  return row;
}

function showCompositions(comps) {
  const body = $('comps').tBodies[0];
  const seen = new Set();
  let unnamed = false;
  for (const c of comps) {
    const uid = Number(c._uid);
    seen.add(uid);
    let row = state.rows.get(uid);
    if (!row) {
      row = makeRow(uid);
      state.rows.set(uid, row);
      body.appendChild(row);
      if (state.target === 0) { state.target = uid; row.cells[0].firstChild.checked = true; }
    }
    if (!state.names.has(uid)) unnamed = true;
    row.cells[2].textContent = String(c.status);
    row.cells[2].className = 'comp-' + c.status;
    row.cells[3].textContent = Number(c.time || 0).toFixed(2);
  }
  for (const [uid, row] of state.rows) {
    if (seen.has(uid)) continue;
    row.remove();
    state.rows.delete(uid);
    if (state.target === uid) state.target = 0;
  }
  $('comp-empty').hidden = comps.length > 0;
  if (unnamed && !state.loadingNames) {
    state.loadingNames = true;
    loadNames().finally(() => { state.loadingNames = false; });
  }
}

// ------------------------------------------------------------------ files

async function browse(path, parents) {
  if (!state.filesRoute) return;
  const r = await call('GET', 'op/filesys?path=' + encodeURIComponent(path));
  const list = $('files');
  list.textContent = '';
  if (r.status !== 200 || !r.body || typeof r.body !== 'object') {
    $('files-message').textContent = 'Cannot open ' + path + ' (' + r.status + ').';
    return;
  }
  state.folder = path;
  state.parents = parents;
  $('files-path').textContent = r.body.path || path;
  $('files-up').disabled = parents.length === 0;
  const entries = Array.isArray(r.body.dir) ? r.body.dir : [];
  $('files-message').textContent = entries.length ? '' : 'Empty folder.';
  for (const entry of entries) {
    const item = document.createElement('li');
    item.className = entry.type === 'folder' ? 'folder' : 'file';
    const label = document.createElement('span');
    label.textContent = entry['display-name'] || entry.name;
    item.appendChild(label);
    item.dataset.path = entry.path || '';
    if (entry.type === 'folder' && entry.path) {
      item.addEventListener('click', () => browse(entry.path, parents.concat([path])));
    } else if (entry.dropzone === 'media') {
      const add = document.createElement('button');
      add.type = 'button';
      add.textContent = 'Add to composition';
      add.disabled = !state.projectRoute;
      add.addEventListener('click', () => addMedia(entry.path));
      item.appendChild(add);
    }
    list.appendChild(item);
  }
}

// A cue list takes media itself; a timeline holds them in tracks, so a media
// refused by the composition goes to a new track of it (a layer of its own).
async function addMedia(path) {
  const message = $('files-message');
  if (state.target === 0) {
    message.textContent = 'Pick a composition first.';
    return;
  }
  let r = await projectAction('media.add', { 'dest-uid': state.target, path, 'after-uid': -1 });
  if (r.status === 400) {
    const track = await projectAction('track.add', { 'dest-uid': state.target });
    if (track.status === 200 && track.body && track.body._uid !== undefined) {
      r = await projectAction('media.add', { 'dest-uid': track.body._uid, path, 'after-uid': -1 });
    }
  }
  message.textContent = r.status === 200 ? 'Added ' + path + '.' : 'The player refused ' + path + ' (' + r.status + ').';
}

// ------------------------------------------------------------------- perf

function showPerf(message) {
  if (!message || typeof message !== 'object') return;
  const g = message.global;
  const sections = Array.isArray(message.sections) ? message.sections : [];
  $('perf-sections').textContent = sections.map((s) => s.title + ' (' + (s.graphs || []).length + ')').join(', ');
  if (!g) return;
  const values = Array.isArray(g.values) ? g.values.map(Number) : [];
  $('perf-header').textContent = g.header || '';
  $('perf-value').textContent = values.length ? values[values.length - 1].toFixed(1) + ' ' + (g.suffix || '') : '';
  const canvas = $('perf-graph');
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  if (values.length < 2) return;
  const top = Math.max(1, ...values) * 1.1;
  ctx.strokeStyle = (Array.isArray(g.colors) && g.colors[0]) || '#2a7';
  ctx.lineWidth = 2;
  ctx.beginPath();
  values.forEach((v, i) => {
    const x = (i / (values.length - 1)) * canvas.width;
    const y = canvas.height - (v / top) * canvas.height;
    if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
  });
  ctx.stroke();
  canvas.dataset.samples = String(values.length);
}

// ------------------------------------------------------------------ start

async function probe() {
  const project = await call('GET', 'project?req=plain');
  state.projectRoute = project.status === 200;
  $('comp-route').textContent = state.projectRoute ? ''
    : 'This player does not serve the project route: compositions are shown, not driven.';
  $('add-timeline').disabled = !state.projectRoute;
  for (const b of document.querySelectorAll('#comps button')) b.disabled = !state.projectRoute;

  const files = await call('GET', 'op/filesys?path=' + encodeURIComponent('$[home]'));
  state.filesRoute = files.status === 200;
  $('files-route').textContent = state.filesRoute ? '' : 'This player does not serve the file browser route.';
  if (state.filesRoute) browse('$[home]', []);
}

function start() {
  $('add-timeline').addEventListener('click', () => projectAction('composition.add', { type: 'timeline' }));
  $('files-up').addEventListener('click', () => {
    const parents = state.parents.slice();
    const up = parents.pop();
    if (up !== undefined) browse(up, parents);
  });
  follow('info', showStatus, (open) => {
    $('connection').textContent = open ? 'connected' : 'disconnected';
    $('connection').className = 'state ' + (open ? 'up' : 'down');
  });
  follow('perf', showPerf);
  probe().then(() => { document.body.dataset.ready = '1'; });
}

start();
