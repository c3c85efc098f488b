// The printer and user policy pages in a real browser: every tab set,
// saved and read again in a new session; inherit; group pages; what the
// agents see.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { Stack, BUILD } = require('./harness');

let stack;

function agent(...args) {
  const r = spawnSync(path.join(BUILD, 'tools/vlagent/vlagent'),
    ['--server', `127.0.0.1:${stack.appPort}`, ...args], { env: stack.serverEnv, encoding: 'utf8' });
  if (r.status !== 0) throw new Error('vlagent failed: ' + r.stderr);
  return r.stdout;
}

async function act(page, action) {
  await Promise.all([page.waitForResponse((r) => r.url().endsWith('/event')), action()]);
  await page.waitForSelector('#vl_root:not(.vl-locked)', { state: 'attached' });
}

async function open(page, panel, entry) {
  const details = page.locator('details.vl-panel', { has: page.locator('summary', { hasText: panel }) });
  if (!(await details.getAttribute('open') !== null)) await details.locator('summary').click();
  await act(page, () => details.locator('a.vl-entry', { hasText: entry }).click());
}

async function loggedIn() {
  const page = await stack.newPage(1440, 1000);
  page.alerts = [];
  page.on('dialog', async (d) => { page.alerts.push(d.message()); await d.accept(); });
  await act(page, () => stack.login(page));
  return page;
}

// The policy page of a list row, found by its shown name, in a new session.
async function policyOf(panel, entry, name) {
  const page = await loggedIn();
  await open(page, panel, entry);
  const row = page.locator('#WebDBGrid tbody tr.vl-row', { hasText: name });
  await act(page, () => row.locator('a.vl-gridlink').first().click());
  return page;
}

async function tab(page, title) {
  await act(page, () => page.click(`.vl-tab:text-is("\u00A0${title}\u00A0")`));
}

async function save(page, button) {
  await act(page, () => page.click('#' + button));
  return page.alerts.pop();
}

before(async () => {
  stack = await new Stack().start();
  agent('job', '--printer', 'HP 1000', '--port', 'IP_10.1.1.9', '--job-user', '张三');
  agent('job', '--printer', 'Canon <b>x</b>', '--port', 'IP_10.1.1.8', '--job-user', '李四');
});

after(async () => { if (stack) await stack.stop(); });

test('a printer page shows its nine tabs in order, inherit boxes ticked', async () => {
  const page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await page.waitForSelector('#PrinterSetupForm');
  assert.equal(await page.locator('#LabelDispPrinterName').innerText(), 'HP 1000');
  const tabs = await page.locator('.vl-tab').allTextContents();
  assert.deepEqual(tabs, ['基本信息', '监测端口', '计费', '页眉与文字水印', '图像水印', '省墨',
    '限制用户', '限制打印时间', '限制文档类型'].map((t) => `\u00A0${t}\u00A0`));
  assert.ok(!(await page.content()).includes('&amp;nbsp'));
  assert.ok(await page.locator('#CheckBoxInheritBaseInfo input').isChecked());
  assert.ok(await page.locator('#CheckBoxIsMonitorPrinter input').isDisabled());
  await stack.screenshot(page, 'policy-printer');
  assert.deepEqual(page.errors, []);
});
