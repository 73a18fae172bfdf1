// Drives Debian's Chromium through the front end of a running player.
//
//   node tests/browser/frontend.mjs <page url> <scenario> <screenshot.png> [args]
//
// Scenarios:
//   status            the page loads, follows the info channel (the player's
//                     time advances on the page) and draws the perf graph
//   transport         adds a timeline and drives it from its row: play (the
//                     time on the page advances), pause (it stands), seek,
//                     stop (back to 0)
//   play <file name>  adds a timeline, finds the movie in the file browser's
//                     Videos folder, adds it to the timeline and plays it
//                     until the timeline's time on the page advances
//
// Prints one "ok: ..." line per step; on the first failure prints
// "FAILED: ..." and exits 1. Every wait is bounded.
import { chromium } from 'playwright-core';

const [url, scenario, shot, ...rest] = process.argv.slice(2);
const limit = 60000;

function step(text) { console.log('ok: ' + text); }

async function number(page, selector) {
  const text = await page.locator(selector).first().textContent({ timeout: limit });
  return parseFloat(text);
}

// Waits until fn() (run in the test, re-read each turn) is true.
async function until(what, fn) {
  const end = Date.now() + limit;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) throw new Error('timed out waiting until ' + what);
    await new Promise((r) => setTimeout(r, 200));
  }
}

async function status(page) {
  await until('the info channel is connected', async () =>
    (await page.locator('#connection').textContent()) === 'connected');
  step('info channel connected');
  const first = await number(page, '#engine-time');
  await until('the player time advances on the page', async () => (await number(page, '#engine-time')) > first + 0.5);
  step(`player time advances from ${first}`);
  await until('the perf graph has samples', async () =>
    Number(await page.locator('#perf-graph').getAttribute('data-samples')) > 1);
  step('perf graph drawn: ' + (await page.locator('#perf-header').textContent()));
  for (const id of ['#comp-route', '#files-route']) {
    const note = await page.locator(id).textContent();
    if (note) step(`says: ${note}`);
  }
}

// Adds a timeline from the page; its row, chosen as where media go.
async function addTimeline(page) {
  const rows = page.locator('#comps tbody tr');
  const before = await rows.count();
  await page.locator('#add-timeline').click();
  await until('a new composition row appears', async () => (await rows.count()) > before);
  const row = rows.nth(before);
  await row.locator('input[type=radio]').check();
  step('timeline added: uid ' + (await row.getAttribute('data-uid')));
  return row;
}

const cell = async (row, i) => row.locator('td').nth(i).textContent();
const timeOf = async (row) => parseFloat(await cell(row, 3));

async function transport(page) {
  const row = await addTimeline(page);
  const press = (label) => row.locator('button', { hasText: label }).click();
  await press('Play');
  await until('the timeline plays', async () => (await cell(row, 2)) === 'play');
  const start = await timeOf(row);
  await until('the timeline time advances', async () => (await timeOf(row)) > start + 0.5);
  step('playing, time advances from ' + start);

  await press('Pause');
  await until('the timeline pauses', async () => (await cell(row, 2)) === 'pause');
  const frozen = await timeOf(row);
  const engine = await number(page, '#engine-time');
  await until('the player time runs on', async () => (await number(page, '#engine-time')) > engine + 0.5);
  if ((await timeOf(row)) !== frozen) throw new Error('a paused timeline ran on');
  step('paused at ' + frozen);

  await row.locator('input.seek').fill('30');
  await press('Seek');
  await until('the seek lands', async () => (await timeOf(row)) >= 30);
  step('seeked to ' + (await timeOf(row)));

  await press('Stop');
  await until('the timeline stops at 0', async () => (await cell(row, 2)) === 'stop' && (await timeOf(row)) === 0);
  step('stopped');
}

async function play(page, fileName) {
  const row = await addTimeline(page);

  await page.locator('#files li.folder', { hasText: 'Videos' }).first().click({ timeout: limit });
  const file = page.locator('#files li.file', { hasText: fileName }).first();
  await file.waitFor({ timeout: limit });
  step('movie listed in the file browser');
  await file.locator('button').click();
  await until('the player took the movie', async () =>
    (await page.locator('#files-message').textContent()).startsWith('Added '));
  step(await page.locator('#files-message').textContent());

  await row.locator('button', { hasText: 'Play' }).click();
  await until('the timeline plays', async () => (await cell(row, 2)) === 'play');
  const start = await timeOf(row);
  await until('the timeline time advances', async () => (await timeOf(row)) > start + 0.5);
  step('timeline time advances from ' + start);
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
  timeout: limit,
});
let failed = false;
const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
const problems = [];
page.on('pageerror', (e) => problems.push('page error: ' + e.message));
page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
try {
  await page.goto(url, { timeout: limit });
  if ((await page.title()) !== 'Corvane2') throw new Error('title is ' + (await page.title()));
  await page.locator('body[data-ready="1"]').waitFor({ timeout: limit });
  step('page loaded');
  if (scenario === 'status') await status(page);
  else if (scenario === 'transport') await transport(page);
  else if (scenario === 'play') await play(page, rest[0]);
  else throw new Error('no scenario ' + scenario);
  // Replies the page handles (a route this player does not serve, a media
  // that goes to a track instead of its composition) are not page faults;
  // script errors are.
  const faults = problems.filter((p) => !/Failed to load resource: the server responded/.test(p));
  if (faults.length) throw new Error(faults.join('; '));
} catch (e) {
  failed = true;
  console.log('FAILED: ' + e.message);
  for (const p of problems) console.log('  ' + p);
} finally {
  if (shot) await page.screenshot({ path: shot, fullPage: true }).catch(() => {});
  await browser.close();
}
process.exit(failed ? 1 : 0);
