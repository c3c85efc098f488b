// Long work in a real browser: a list of many rows shows its first screen at
// once and reads the rest in the background with a progress line; while the
// server is held back (SIGSTOP) the page still answers; a page switch drops
// the reading, so its rows never reach the next page.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { Stack, waitFor, act, open } = require('./harness');

// Past [Web] MaxRows: the reading takes long enough to be caught under way.
const TYPES = 400000;
const MAX_ROWS = 300000;
let stack;

before(async () => {
  stack = await new Stack().start({ webSettings: `MaxRows=${MAX_ROWS}` });
  await stack.stopServer();
  const sql = 'WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ' +
    (TYPES - 1) + ') INSERT INTO FileTypes (FileTypeID, FileTypeName, FileTypeDesc) ' +
    "SELECT printf('%032X', i), printf('T%06d', i), 'desc' FROM n;";
  const r = spawnSync('sqlite3', [path.join(stack.serverHome, 'vellumark.db'), sql], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  await stack.startServer();
});
after(async () => {
  if (stack && stack.server) stack.server.kill('SIGCONT');
  if (stack) await stack.stop();
});

const indicator = (page) => page.locator('.vl-pager-pos').innerText();
const progress = (page) => page.locator('#WorkProgress');

test('a held-back reading shows its progress while the page answers, then fills the list', async () => {
  const page = await stack.loggedIn();
  await open(page, '设置', '文档类型');
  stack.server.kill('SIGSTOP');
  try {
    // The first screen is there before the rest is read.
    assert.equal(await page.locator('#WebDBGrid tbody tr.vl-row').count(), 15);
    assert.match(await progress(page).innerText(), /^正在读取…… 已读 \d+ 行，\d+ 秒$/);
    const before = await indicator(page);
    assert.match(before, /^第 1 条，共 \d+ 条$/);
    assert.notEqual(before, `第 1 条，共 ${TYPES} 条`);

    // The page answers meanwhile, and the line's seconds go on.
    await page.locator('.vl-pager a', { hasText: '下一页' }).click();
    await waitFor('the second screen', async () => (await indicator(page)).startsWith('第 16 条'));
    await waitFor('the seconds to count', async () =>
      /，[2-9]\d* 秒$/.test(await progress(page).innerText()));
    assert.equal(await progress(page).isVisible(), true);
    await stack.screenshot(page, 'long-work-held');
  } finally {
    stack.server.kill('SIGCONT');
  }
  // Resumed: the rest arrives at a poll, cut at [Web] MaxRows and said so.
  await waitFor('the reading to end', async () => !(await progress(page).isVisible()));
  assert.equal(await indicator(page), `第 16 条，共 ${MAX_ROWS} 条`);
  assert.match(await page.locator('#LabelCut').innerText(), new RegExp(String(MAX_ROWS)));
  assert.deepEqual(page.alerts, []);
  assert.deepEqual(page.errors, []);
});

test('a page switch drops the reading: the next page never gets its rows', async () => {
  const page = await stack.loggedIn();
  await open(page, '设置', '文档类型');
  assert.equal(await progress(page).isVisible(), true);
  await open(page, '设置', '纸张类型');
  // Polls would have brought the rows by now; the paper types stay empty.
  await new Promise((r) => setTimeout(r, 3000));
  assert.equal(await page.locator('#WebDBGrid tbody tr.vl-row').count(), 0);
  assert.equal(await indicator(page), '第 0 条，共 0 条');
  assert.equal(await progress(page).isVisible(), false);
  // The session's connection is free again: the list reads anew.
  await open(page, '设置', '文档类型');
  assert.match(await indicator(page), /^第 1 条，共 \d+ 条$/);
  assert.deepEqual(page.alerts, []);
});

test('the polls keep the grid where the user scrolled it, also when the rest arrives', async () => {
  // Low enough for the grid's first screen to scroll.
  const page = await stack.loggedIn(900, 400);
  await open(page, '设置', '文档类型');
  const scrolled = () => page.$eval('#WebDBGrid', (g) => g.scrollTop);
  stack.server.kill('SIGSTOP');
  try {
    await page.$eval('#WebDBGrid', (g) => { g.scrollTop = 120; });
    await waitFor('the seconds to count', async () =>
      /，[2-9]\d* 秒$/.test(await progress(page).innerText()));
    assert.equal(await scrolled(), 120);
  } finally {
    stack.server.kill('SIGCONT');
  }
  // The poll that adds the rest (and the cut notice above the grid) leaves it there.
  await waitFor('the reading to end', async () => !(await progress(page).isVisible()));
  assert.equal(await indicator(page), `第 1 条，共 ${MAX_ROWS} 条`);
  assert.equal(await page.locator('#LabelCut').isVisible(), true);
  assert.equal(await scrolled(), 120);
  await stack.screenshot(page, 'long-work-scrolled');
  assert.deepEqual(page.alerts, []);
});
