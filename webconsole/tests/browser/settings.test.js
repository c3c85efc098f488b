// The settings and administrator pages in a real browser: administrators
// added, deleted and given new passwords; paper and document types; the
// notification texts; the connected clients refreshed by the page's timer.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { Stack, BUILD, waitFor, act, open } = require('./harness');

let stack;

before(async () => { stack = await new Stack().start(); });
after(async () => { if (stack) await stack.stop(); });

const rows = (page) => page.locator('#WebDBGrid tbody tr.vl-row');
const keys = async (page) => rows(page).evaluateAll((trs) => trs.map((tr) => tr.dataset.key));
const tick = (page, key) => act(page, () => page.click(`tr[data-key="${key}"] input[type=checkbox]`));
const openPanels = (page) => page.$$eval('details.vl-panel[open] > summary', (s) => s.map((e) => e.textContent));

test('administrators: add, delete and change passwords', async () => {
  const page = await stack.loggedIn();
  await open(page, '设置', '管理员');
  assert.deepEqual(await keys(page), ['Admin']);

  const adds = [
    { name: '', password: 'p1', again: 'p1', message: '', page: 'AdminsAddForm' },
    { name: '李四', password: 'p1', again: 'p2', message: '密码输入不一致 !', page: 'AdminsAddForm' },
    { name: 'Admin', password: 'p1', again: 'p1', message: '登录名已存在 !', page: 'AdminsAddForm' },
    { name: '李四', password: 'p1', again: 'p1', page: 'AdminsForm' },
    { name: '王五', password: 'p5', again: 'p5', page: 'AdminsForm' },
  ];
  for (const a of adds) {
    await act(page, () => page.click('#ButAdd'));
    // Reached from the list, the page opens no panel of the navigation.
    assert.deepEqual(await openPanels(page), [], 'add page');
    await page.fill('#EditLoginName', a.name);
    await page.fill('#EditPWD', a.password);
    await page.fill('#EditAgainPWD', a.again);
    await page.fill('#EditRealName', '实名');
    if (a.name === '李四' && a.page === 'AdminsForm') await stack.screenshot(page, 'admins-add');
    await act(page, () => page.click('#ButOK'));
    await page.waitForSelector('#' + a.page);
    if (a.page === 'AdminsAddForm') {
      assert.equal(await page.locator('#LabelMsg').innerText(), a.message, a.name);
      assert.equal(await page.locator('#EditPWD').inputValue(), '', 'a password is not shown again');
      await act(page, () => page.click('#ButCancel'));
    }
  }
  assert.deepEqual(await keys(page), ['Admin', '李四', '王五']);
  await stack.screenshot(page, 'admins-list');

  // This session's own account is never deleted; the others are, after the question.
  await tick(page, 'Admin');
  await tick(page, '王五');
  await act(page, () => page.click('#ButDel'));
  assert.deepEqual(page.alerts.splice(0), ['您确定要删除吗？', '不能删除当前登录的管理员']);
  await tick(page, 'Admin');
  await act(page, () => page.click('#ButDel'));
  assert.deepEqual(page.alerts.splice(0), ['您确定要删除吗？']);
  assert.deepEqual(await keys(page), ['Admin', '李四']);

  // "更改密码" on none, then on 李四.
  await act(page, () => page.click('#ButChangePWD'));
  assert.deepEqual(page.alerts.splice(0), ['请选择一个管理员']);
  await tick(page, '李四');
  await act(page, () => page.click('#ButChangePWD'));
  await page.waitForSelector('#AdminsChangePWDForm');
  assert.deepEqual(await openPanels(page), [], 'password page');
  assert.equal(await page.locator('#EditLoginName').inputValue(), '李四');
  assert.ok(await page.locator('#EditLoginName').isDisabled());
  const changes = [
    { old: 'p1', password: 'n1', again: 'n2', message: '新密码输入不一致 !' },
    { old: 'wrong', password: 'n1', again: 'n1', message: '更新失败' },
  ];
  for (const c of changes) {
    await page.fill('#EditOldPWD', c.old);
    await page.fill('#EditNewPWD', c.password);
    await page.fill('#EditAgainPWD', c.again);
    await act(page, () => page.click('#ButOK'));
    assert.equal(await page.locator('#LabelMsg').innerText(), c.message);
  }
  await page.fill('#EditOldPWD', 'p1');
  await page.fill('#EditNewPWD', 'n1');
  await page.fill('#EditAgainPWD', 'n1');
  await stack.screenshot(page, 'admins-password');
  await act(page, () => page.press('#EditAgainPWD', 'Enter'));
  await page.waitForSelector('#AdminsForm');
  assert.deepEqual(page.alerts.splice(0), ['更新成功']);

  // The new password logs in.
  const other = await stack.newPage();
  await other.fill('#EditLoginUserName', '李四');
  await other.fill('#EditLoginPWD', 'n1');
  await act(other, () => other.click('#ButLogin'));
  await other.waitForSelector('#FormChart');
  assert.equal(await other.locator('#LabelTop').innerText(), '李四');
});

test('paper and document types: a new type gets its key and code; bad numbers are refused', async () => {
  const page = await stack.loggedIn();
  await open(page, '设置', '纸张类型');
  assert.deepEqual(await page.locator('#WebDBGrid thead th:not(.vl-col-fill)').allInnerTexts().then((t) => t.slice(3)),
    ['纸张名称', '宽度(mm)', '高度(mm)']);
  const add = async (name, width, height) => {
    await act(page, () => page.click('#ButAddAndPost'));
    await page.fill('#WebDBGrid_PaperTypeName', name);
    await page.fill('#WebDBGrid_PaperWidth', width);
    await page.fill('#WebDBGrid_PaperHeight', height);
    await page.focus('#WebDBGrid_PaperHeight');
    await act(page, () => page.keyboard.press('Enter'));
  };
  for (const [name, width, height] of [['', '1', '1'], ['B5', '-1', '250'], ['B5', '176', '2.5']]) {
    await add(name, width, height);
    assert.equal(page.alerts.splice(0).length, 1, `${name} ${width} ${height}`);
    await act(page, () => page.click('tr[data-key="new"] button[title=取消]'));
  }
  assert.equal(await rows(page).count(), 0);
  await add('A4', '210', '297');
  assert.deepEqual(page.alerts.splice(0), []);
  const cells = await rows(page).first().locator('td:not(.vl-col-fill)').allInnerTexts();
  assert.deepEqual(cells.slice(3), ['A4', '210', '297']);
  assert.match(await rows(page).first().getAttribute('data-key'), /^[0-9A-F]{32}$/i);
  await stack.screenshot(page, 'paper-types');

  await open(page, '设置', '文档类型');
  await act(page, () => page.click('#ButAddAndPost'));
  await page.fill('#WebDBGrid_FileTypeName', 'PDF');
  await page.fill('#WebDBGrid_FileTypeDesc', '便携文档');
  await page.focus('#WebDBGrid_FileTypeDesc');
  await act(page, () => page.keyboard.press('Enter'));
  assert.deepEqual(page.alerts.splice(0), []);
  assert.deepEqual((await rows(page).first().locator('td:not(.vl-col-fill)').allInnerTexts()).slice(3), ['PDF', '便携文档']);
});

test('notification texts: "<<" appends the chosen line to what is typed; 保存 stores the lines', async () => {
  const page = await stack.loggedIn();
  await open(page, '设置', '用户提醒');
  await page.fill('#MemoPrintEnd', '您好\n第二行');
  await page.selectOption('#ListboxDisp', { label: '余额' });
  await act(page, () => page.click('#ButAddPrintEnd'));
  assert.equal(await page.locator('#MemoPrintEnd').inputValue(), '您好\n第二行\n余额:[Balance]');
  await page.uncheck('#CheckBoxErrorNotify');
  await page.fill('#MemoPrintError', '出错了');
  await stack.screenshot(page, 'notify');
  await act(page, () => page.click('#ButNotifySave'));
  assert.deepEqual(page.alerts.splice(0), []);

  await open(page, '设置', '客户端');
  await open(page, '设置', '用户提醒');
  assert.equal(await page.locator('#MemoPrintEnd').inputValue(), '您好\n第二行\n余额:[Balance]');
  assert.equal(await page.locator('#MemoPrintError').inputValue(), '出错了');
  assert.equal(await page.locator('#CheckBoxErrorNotify').isChecked(), false);
});

test('connected clients: the page refreshes itself; agents are 客户端, this console 管理端', async () => {
  const page = await stack.loggedIn();
  await open(page, '设置', '客户端');
  const infos = () => page.locator('#WebDBGrid tbody tr.vl-row td:last-child').allInnerTexts();
  assert.ok((await infos()).includes('管理端'));
  assert.equal(await page.locator('#ButDel').count(), 0);
  // Only the data buttons go: the tick column stays, the columns keep their places.
  assert.deepEqual(await page.locator('#WebDBGrid thead th').evaluateAll((ths) => ths.slice(0, 3).map((th) =>
    [th.className, th.textContent])), [['vl-col-tick', ''], ['vl-col-no', ''], ['', '客户端ID']]);
  assert.equal(await page.locator('#WebDBGrid tbody tr.vl-row td.vl-col-tick input[type=checkbox]').count(),
    await page.locator('#WebDBGrid tbody tr.vl-row').count());
  // Two agents polling until they are stopped.
  const agents = spawn(path.join(BUILD, 'tools/vlagent/vlagent'),
    ['--server', `127.0.0.1:${stack.appPort}`, 'poll', '--agents', '2', '--seconds', '300'],
    { env: stack.serverEnv, stdio: 'ignore' });
  const exited = new Promise((resolve) => agents.on('exit', resolve));
  try {
    // No click: the timer's refresh (every 10 seconds) shows them.
    await waitFor('the agents listed', async () => (await infos()).filter((t) => t === '客户端').length === 2);
    await stack.screenshot(page, 'clients');
    agents.kill();
    await exited;
    await waitFor('the agents gone', async () => !(await infos()).includes('客户端'));
  } finally {
    agents.kill();
  }
  assert.deepEqual(page.errors, []);
});
