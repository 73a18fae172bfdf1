// Drives Debian's Chromium through the front end of a running player.
//
//   node tests/browser/frontend.mjs <page url> <scenario> <screenshot.png> [args]
//
// Scenarios:
//   status            the page loads, follows the info channel (the player's
//                     time advances on the page) and draws the perf graph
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

async function play(page, fileName) {
  const rows = page.locator('#comps tbody tr');
  const before = await rows.count();
  await page.locator('#add-timeline').click();
  await until('a new composition row appears', async () => (await rows.count()) > before);
  const row = rows.nth(before);
  await row.locator('input[type=radio]').check();
  step('timeline added: uid ' + (await row.getAttribute('data-uid')));

  await page.locator('#files li.folder', { hasText: 'Videos' }).first().click({ timeout: limit });
  const file = page.locator('#files li.file', { hasText: fileName }).first();
  await file.waitFor({ timeout: limit });
  step('movie listed in the file browser');
  await file.locator('button').click();
  await until('the player took the movie', async () =>
    (await page.locator('#files-message').textContent()).startsWith('Added '));
  step(await page.locator('#files-message').textContent());

  await row.locator('button', { hasText: 'Play' }).click();
  await until('the timeline plays', async () => (await row.locator('td').nth(2).textContent()) === 'play');
  const start = parseFloat(await row.locator('td').nth(3).textContent());
  await until('the timeline time advances', async () =>
    parseFloat(await row.locator('td').nth(3).textContent()) > start + 0.5);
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
