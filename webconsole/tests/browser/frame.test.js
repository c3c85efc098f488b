'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const { Stack, act, waitFor } = require('./harness');

const stack = new Stack();
before(() => stack.start());
after(() => stack.stop());

// The home page once its charts are in: their progress polls redraw the
// page, and a redraw closes a panel the test has just opened.
async function loggedIn() {
  const page = await stack.loggedIn();
  await page.waitForSelector('#FormChart');
  return page;
}

async function entry(page, panel, caption) {
  const details = page.locator('details.vl-panel', { has: page.locator('summary', { hasText: panel }) });
  if (!(await details.evaluate((d) => d.open))) await details.locator('summary').click();
  await details.locator('a.vl-entry', { hasText: caption }).click();
}

test('the frame: banner, panels collapsed on the home page', async () => {
  const page = await loggedIn();
  assert.strictEqual(await page.textContent('#LabelTop'), 'Admin');
  assert.deepStrictEqual(await page.$$eval('details.vl-panel > summary', (s) => s.map((e) => e.textContent)),
    ['打印机', '用户', '日志', '报表', '设置', '帮助', '退出']);
  assert.strictEqual(await page.$$eval('details.vl-panel[open]', (d) => d.length), 0);
  await stack.screenshot(page, 'frame');
  assert.deepStrictEqual(page.errors, []);
  await page.context().close();
});

test('entries open their page with its panel expanded', async () => {
  const page = await loggedIn();
  const cases = [
    ['打印机', '打印机组', 'PrinterGroupForm', '打印机'],
    ['用户', '用户组', 'GroupForm', '用户'],
    ['日志', '打印日志', 'PrintLogsForm', '日志'],
    ['报表', '时间统计', 'ReportTimeCountForm', '报表'],
    ['设置', '管理员', 'AdminsForm', '设置'],
  ];
  for (const [panel, caption, form, open] of cases) {
    await entry(page, panel, caption);
    await page.waitForSelector('#' + form);
    // The list, print-log, report and administrator pages are built; the others are still frame pages with their caption.
    if (!form.endsWith('GroupForm') && !['AdminsForm', 'PrintLogsForm'].includes(form) && !form.startsWith('Report')) assert.strictEqual(await page.textContent('#LabelCaption'), caption);
    assert.deepStrictEqual(await page.$$eval('details.vl-panel[open] > summary', (s) => s.map((e) => e.textContent)), [open]);
    assert.strictEqual(await page.textContent('#LabelTop'), 'Admin');
  }
  assert.deepStrictEqual(page.errors, []);
  await page.context().close();
});

test('关于 changes nothing; the manual opens in a new window', async () => {
  const page = await loggedIn();
  await entry(page, '打印机', '所有打印机');
  await page.waitForSelector('#PrinterForm');
  const before = await page.inputValue('#vl_page');
  await entry(page, '帮助', '关于');
  await page.waitForFunction(() => document.getElementById('vl_loading').hidden);
  assert.strictEqual(await page.inputValue('#vl_page'), before);
  assert.ok(await page.$('#PrinterForm'));
  // The answer keeps the panels as the administrator left them.
  assert.deepStrictEqual(await page.$$eval('details.vl-panel[open] > summary', (s) => s.map((e) => e.textContent)),
    ['打印机', '帮助']);
  const [request] = await Promise.all([
    page.context().waitForEvent('request', (r) => r.url().endsWith('/files/Help/help.pdf')),
    entry(page, '帮助', '用户手册'),
  ]);
  assert.ok(request.isNavigationRequest());  // a new window's; this page stays
  assert.ok(await page.$('#PrinterForm'));
  await page.context().close();
});

test('退出系统 ends the session and shows a new login page', async () => {
  const page = await loggedIn();
  const token = await page.inputValue('#vl_token');
  await entry(page, '退出', '退出系统');
  await page.waitForSelector('#LoginForm');
  assert.notStrictEqual(await page.inputValue('#vl_token'), token);
  assert.strictEqual(await page.inputValue('#EditLoginUserName'), 'Admin');
  await page.context().close();
});

test('with the server stopped the next page shows an empty name', async () => {
  const page = await loggedIn();
  await stack.stopServer();
  try {
    await entry(page, '日志', '打印日志');
    await page.waitForSelector('#PrintLogsForm');
    assert.strictEqual(await page.textContent('#LabelTop'), '');
    // The pages' alerts meanwhile speak Chinese; the English detail goes to the log.
    const from = page.alerts.length;
    await entry(page, '打印机', '所有打印机');
    await entry(page, '报表', '打印机合计');
    await page.waitForSelector('#ReportPrinterCountForm');
    await act(page, () => page.click('#ButSubmit'));
    await page.waitForSelector('#WorkProgress[hidden]', { state: 'attached' });
    await waitFor('an alert', async () => page.alerts.length > from);
    const alerts = page.alerts.slice(from);
    for (const a of alerts) assert.doesNotMatch(a, /[A-Za-z]{3,}/);
  } finally {
    await stack.startServer();
  }
  // Back: the next page reconnects and shows the name again.
  await entry(page, '用户', '用户组');
  await page.waitForSelector('#GroupForm');
  assert.strictEqual(await page.textContent('#LabelTop'), 'Admin');
  await page.context().close();
});

test('two sessions each keep their own page', async () => {
  const a = await loggedIn();
  const b = await loggedIn();
  await entry(a, '打印机', '所有打印机');
  await entry(b, '日志', '打印日志');
  await a.waitForSelector('#PrinterForm');
  await b.waitForSelector('#PrintLogsForm');
  await entry(a, '打印机', '打印机组');
  await a.waitForSelector('#PrinterGroupForm');
  assert.ok(await b.$('#PrintLogsForm'));
  await a.context().close();
  await b.context().close();
});
