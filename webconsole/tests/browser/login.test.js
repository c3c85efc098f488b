'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { Stack, ADMIN_PASSWORD } = require('./harness');

const stack = new Stack();
before(() => stack.start());
after(() => stack.stop());

test('the login page starts with Admin and an empty password', async () => {
  const page = await stack.newPage();
  assert.strictEqual(await page.inputValue('#EditLoginUserName'), 'Admin');
  assert.strictEqual(await page.inputValue('#EditLoginPWD'), '');
  assert.strictEqual(await page.getAttribute('#EditLoginPWD', 'type'), 'password');
  assert.strictEqual(await page.textContent('#URLDownloadClient'), '点击--> 安装客户端');
  await stack.screenshot(page, 'login');
  assert.deepStrictEqual(page.errors, []);
  await page.context().close();
});

test('the login region is centred, halves to even', async () => {
  const cases = [
    { width: 1280, height: 800, left: 295, top: 170 },
    { width: 1281, height: 801, left: 295, top: 170 },  // 640.5 and 400.5 go down
    { width: 1283, height: 803, left: 297, top: 172 },  // 641.5 and 401.5 go up
  ];
  for (const c of cases) {
    const page = await stack.newPage(c.width, c.height);
    const box = await page.$eval('#IWRegion1', (e) => [e.offsetLeft, e.offsetTop]);
    assert.deepStrictEqual(box, [c.left, c.top], JSON.stringify(c));
    // A resize centres it again.
    await page.setViewportSize({ width: 1000, height: 600 });
    await page.waitForFunction(() => document.getElementById('IWRegion1').offsetLeft === 155);
    assert.strictEqual(await page.$eval('#IWRegion1', (e) => e.offsetTop), 70);
    await page.context().close();
  }
});

test('a wrong password, then the right one in the same session', async () => {
  const page = await stack.newPage();
  const token = await page.inputValue('#vl_token');
  await stack.login(page, 'wrong');
  await page.waitForSelector('#LabelLoginMsg:has-text("用户名或密码错误 !")');
  assert.strictEqual(await page.inputValue('#EditLoginPWD'), '');
  assert.ok(!(await page.content()).includes('wrong"'));
  await stack.login(page);
  await page.waitForSelector('#FormChart');
  assert.strictEqual(await page.textContent('#LabelTop'), 'Admin');
  assert.strictEqual(await page.inputValue('#vl_token'), token);
  assert.ok(!(await page.content()).includes(ADMIN_PASSWORD));
  assert.deepStrictEqual(page.errors, []);
  await page.context().close();
});

test('Enter in the password field logs in', async () => {
  const page = await stack.newPage();
  await page.fill('#EditLoginPWD', ADMIN_PASSWORD);
  await page.press('#EditLoginPWD', 'Enter');
  await page.waitForSelector('#FormChart');
  await page.context().close();
});

test('the installer downloads as an attachment and the page stays', async () => {
  const page = await stack.newPage();
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#URLDownloadClient')]);
  assert.strictEqual(download.suggestedFilename(), 'Vellumark_Client_Setup.msi');
  assert.strictEqual(fs.readFileSync(await download.path(), 'utf8'), 'installer of the test');
  assert.ok(await page.$('#LoginForm'));
  assert.deepStrictEqual(page.errors, []);
  await page.context().close();
});

test('a hostile name stays text', async () => {
  const page = await stack.newPage();
  page.on('dialog', (d) => { page.errors.push('dialog: ' + d.message()); d.dismiss(); });
  await page.fill('#EditLoginUserName', '"><img src=x onerror=alert(1)><script>alert(2)</script>');
  await page.fill('#EditLoginPWD', 'x');
  await page.click('#ButLogin');
  await page.waitForSelector('#LabelLoginMsg:has-text("用户名或密码错误 !")');
  assert.strictEqual(await page.inputValue('#EditLoginUserName'),
    '"><img src=x onerror=alert(1)><script>alert(2)</script>');
  assert.strictEqual(await page.$('img[src=x]'), null);
  assert.deepStrictEqual(page.errors, []);
  await page.context().close();
});

test('found through VL.ini or by discovery alike', async () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const ini = path.join(stack.iniDir, 'VL.ini');
  const saved = fs.readFileSync(ini);
  try {
    for (const withIni of [true, false]) {
      if (!withIni) fs.rmSync(ini);
      const page = await stack.newPage();
      await stack.login(page, 'wrong');
      await page.waitForSelector('#LabelLoginMsg:has-text("用户名或密码错误 !")');
      await stack.login(page);
      await page.waitForSelector('#FormChart');
      await page.context().close();
    }
  } finally {
    fs.writeFileSync(ini, saved);
  }
});

test('without a server: the login says so', async () => {
  const page = await stack.newPage();
  await stack.stopServer();
  try {
    await stack.login(page);
    await page.waitForSelector('#LabelLoginMsg:has-text("登录失败, 监控服务端没有启动")');
  } finally {
    await stack.startServer();
  }
  // Back again: the same session logs in.
  await stack.login(page);
  await page.waitForSelector('#FormChart');
  await page.context().close();
});
