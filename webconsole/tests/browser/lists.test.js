// The printer, printer group, user and user group lists in a real browser:
// pager, rows per page, links on later grid pages, the delete confirmation,
// editing with Return, the export download, ticks across pages.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Stack, BUILD, act, open, panel } = require('./harness');

let stack;

const agent = (...args) => stack.agent(...args);

const loggedIn = () => stack.loggedIn();

const rows = (page) => page.locator('#WebDBGrid tbody tr.vl-row');

before(async () => {
  stack = await new Stack().start();
  agent('load', '--agents', '1', '--jobs', '40', '--new-ratio', '1');
  agent('job', '--printer', 'Q \'x\' 100%', '--port', 'IP_10.9.0.7', '--job-user', '李四');
  agent('job', '--job-user', 'PC-LAB-01', '--group', 'Lab', '--user-type', 'COMPUTER');
});

after(async () => { if (stack) await stack.stop(); });

test('each list page opens with its columns and Chinese texts', async () => {
  const page = await loggedIn();
  const cases = [
    { panel: '打印机', entry: '所有打印机', form: 'PrinterForm', titles: ['打印机名称', '打印端口', '打印机组', '总费用(￥)', '加入日期'], text: '打印机临时组' },
    { panel: '打印机', entry: '打印机组', form: 'PrinterGroupForm', titles: ['打印机组名', '说明'], text: '打印机临时分配的组' },
    { panel: '用户', entry: '所有用户', form: 'UserForm', titles: ['用户名', '用户全名', '用户类型', '组名', '当前余额(￥)'], text: 'USER' },
    { panel: '用户', entry: '用户组', form: 'GroupForm', titles: ['组名', '域名', '组类型'], text: 'Lab' },
  ];
  for (const c of cases) {
    await open(page, c.panel, c.entry);
    await page.waitForSelector('#' + c.form);
    const header = await page.locator('#WebDBGrid thead').innerText();
    for (const t of c.titles) assert.ok(header.includes(t), `${c.form}: ${t}`);
    assert.ok((await page.locator('#WebDBGrid').innerText()).includes(c.text), c.form);
    assert.equal(await page.locator('#ComboBoxLogNum').inputValue(), '15');
    await stack.screenshot(page, 'list-' + c.form);
  }
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.alerts, []);
});

test('rows per page, pager and a name link on a later grid page', async () => {
  const page = await loggedIn();
  await open(page, '打印机', '所有打印机');
  for (const [n, expected] of [['30', 30], ['50', 41], ['100', 41], ['15', 15]]) {
    await page.selectOption('#ComboBoxLogNum', n);
    await act(page, () => page.click('#ButQuery'));
    assert.equal(await rows(page).count(), expected, n);
  }
  assert.equal(await page.locator('.vl-pager-pos').textContent(), '第 1 条，共 41 条');
  await act(page, () => page.click('.vl-pager a:text-is("2")'));
  assert.equal(await page.locator('.vl-pager-pos').textContent(), '第 16 条，共 41 条');
  const third = rows(page).nth(2);
  const name = await third.locator('a.vl-gridlink').first().innerText();
  const key = await third.getAttribute('data-key');
  assert.ok(key);
  await act(page, () => third.locator('a.vl-gridlink').first().click());
  await page.waitForSelector('#PrinterSetupForm');
  assert.equal(await page.locator('#LabelDispPrinterName').innerText(), name);
  // The frame keeps the printer panel open.
  assert.notEqual(await panel(page, '打印机').getAttribute('open'), null);
});

test('a bad number is refused in an alert, Return walks the row, then posts', async () => {
  const page = await loggedIn();
  await open(page, '打印机', '所有打印机');
  const row = rows(page).first();
  const key = await row.getAttribute('data-key');
  await act(page, () => row.locator('button[title=编辑]').click());
  await page.fill('#WebDBGrid_TotalJobs', '12x');
  await page.focus('#WebDBGrid_TotalJobs');
  await page.keyboard.press('Enter');
  // Return moved to the next editor.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'WebDBGrid_TotalPages');
  await page.focus('#WebDBGrid_DPI');
  await act(page, () => page.keyboard.press('Enter'));  // the last editor posts
  assert.match(page.alerts.pop(), /^总任务数：/);
  assert.equal(await page.locator('#WebDBGrid_TotalJobs').inputValue(), '12x');
  await page.fill('#WebDBGrid_TotalJobs', '321');
  await stack.screenshot(page, 'list-edit');
  await act(page, () => page.click(`tr[data-key="${key}"] button[title=保存]`));
  assert.equal(page.alerts.length, 0);
  const cells = await page.locator(`tr[data-key="${key}"] td`).allInnerTexts();
  assert.ok(cells.includes('321'), cells.join('|'));
});

test('ticks survive pages and sorts; delete asks first and removes exactly them', async () => {
  const page = await loggedIn();
  await open(page, '打印机', '所有打印机');
  const ticked = [];
  ticked.push(await rows(page).nth(1).getAttribute('data-key'));
  await act(page, () => rows(page).nth(1).locator('input[type=checkbox]').click());
  await act(page, () => page.click('.vl-pager a:text-is("下一页")'));
  ticked.push(await rows(page).nth(4).getAttribute('data-key'));
  await act(page, () => rows(page).nth(4).locator('input[type=checkbox]').click());
  await act(page, () => page.click('#WebDBGrid th:has-text("打印端口")'));
  assert.ok((await page.locator('#WebDBGrid thead').innerText()).includes('▲'));
  await act(page, () => page.click('#WebDBGrid th:has-text("打印端口")'));
  assert.ok((await page.locator('#WebDBGrid thead').innerText()).includes('▼'));
  const count = async () => Number((await page.locator('.vl-pager-pos').innerText()).match(/共 (\d+) 条/)[1]);
  const before = await count();

  page.refuseConfirm = true;
  await page.click('#ButDel');
  assert.equal(page.alerts.pop(), '您确定要删除吗？');
  assert.equal(await count(), before);

  page.refuseConfirm = false;
  await act(page, () => page.click('#ButDel'));
  assert.equal(page.alerts.pop(), '您确定要删除吗？');
  assert.equal(await count(), before - 2);
  for (const k of ticked) assert.equal(await page.locator(`tr[data-key="${k}"]`).count(), 0);
});

test('export downloads a workbook named after the page and the time', async () => {
  const page = await loggedIn();
  await open(page, '用户', '所有用户');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#ButToExcel')]);
  assert.match(download.suggestedFilename(), /^UserForm-\d{14}\.xlsx$/);
  const file = await download.path();
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.subarray(0, 2).toString(), 'PK');
  const strings = spawnSync('unzip', ['-p', file, 'xl/sharedStrings.xml'], { encoding: 'utf8' }).stdout;
  assert.ok(strings.includes('<t>用户名</t>'));
  assert.ok(strings.includes('李四'));
});

test('a group link filters the list until 查询; the choice list offers the temporary group', async () => {
  const page = await loggedIn();
  await open(page, '用户', '所有用户');
  const all = await page.locator('.vl-pager-pos').textContent();
  const row = page.locator('#WebDBGrid tbody tr', { hasText: 'PC-LAB-01' });
  await page.fill('#EdtQueryLimitUserName', 'PC-LAB');
  await act(page, () => page.press('#EdtQueryLimitUserName', 'Enter'));
  assert.equal(await rows(page).count(), 1);
  await act(page, () => row.locator('a.vl-gridlink').nth(1).click());
  assert.equal(await rows(page).count(), 1);
  await act(page, () => row.locator('button[title=编辑]').click());
  // A COMPUTER user is offered the COMPUTER groups only.
  const offered = await page.locator('#WebDBGrid_GroupID option').allInnerTexts();
  assert.deepEqual(offered, ['Lab']);
  await act(page, () => row.locator('button[title=取消]').click());
  await page.fill('#EdtQueryLimitUserName', '');
  await act(page, () => page.click('#ButQuery'));
  assert.equal(await page.locator('.vl-pager-pos').textContent(), all);

  await open(page, '打印机', '所有打印机');
  await act(page, () => rows(page).first().locator('button[title=编辑]').click());
  assert.deepEqual(await page.locator('#WebDBGrid_PrinterGroupID option').allInnerTexts(), ['打印机临时组']);
  assert.deepEqual(page.alerts, []);
});

test('增加 while a new group is typed posts it first; a group that cannot be posted stays', async () => {
  const page = await loggedIn();
  await open(page, '用户', '用户组');
  const names = ['财务部', '行政部', '研发部', '销售部'];
  const typeGroup = async (name) => {
    await page.fill('#WebDBGrid_GroupName', name);
    await page.selectOption('#WebDBGrid_GroupType', 'USER');
  };
  await act(page, () => page.click('#ButAddAndPost'));
  for (const name of names) {
    await typeGroup(name);
    await act(page, () => page.click('#ButAddAndPost'));
  }
  assert.deepEqual(page.alerts, []);
  // The last 增加 left a blank new row; each typed group was stored.
  assert.equal(await page.inputValue('#WebDBGrid_GroupName'), '');
  await act(page, () => page.click('#ButQuery'));
  const shown = await page.locator('#WebDBGrid tbody').innerText();
  for (const name of names) assert.ok(shown.includes(name), name);

  // A typed group the page refuses: its alert, and it stays as typed.
  await act(page, () => page.click('#ButAddAndPost'));
  await page.fill('#WebDBGrid_GroupName', '无类型组');
  await act(page, () => page.click('#ButAddAndPost'));
  assert.deepEqual(page.alerts.splice(0), ['组类型：请选择 COMPUTER 或 USER。']);
  assert.equal(await page.inputValue('#WebDBGrid_GroupName'), '无类型组');
  await stack.screenshot(page, 'list-add-typed');
});
