'use strict';
// A smoke subset through vlwebhost and the VLWeb library.
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { Stack, BUILD } = require('./harness');

const stack = new Stack();
before(() => stack.start({
  program: path.join(BUILD, 'tools/vlwebhost/vlwebhost'),
  args: (s) => ['--library', path.join(BUILD, 'webconsole/VLWeb.so'), '--port', String(s.webPort)],
}));
after(() => stack.stop());

test('login, a page of the frame and exit through VLWeb', async () => {
  const page = await stack.newPage();
  assert.strictEqual(await page.inputValue('#EditLoginUserName'), 'Admin');
  await stack.login(page, 'wrong');
  await page.waitForSelector('#LabelLoginMsg:has-text("用户名或密码错误 !")');
  await stack.login(page);
  await page.waitForSelector('#FormChart');
  assert.strictEqual(await page.textContent('#LabelTop'), 'Admin');
  await page.click('details.vl-panel:nth-of-type(1) > summary');
  await page.click('a.vl-entry:has-text("所有打印机")');
  await page.waitForSelector('#PrinterForm');
  await page.click('details.vl-panel:nth-of-type(7) > summary');
  await page.click('a.vl-entry:has-text("退出系统")');
  await page.waitForSelector('#LoginForm');
  assert.deepStrictEqual(page.errors, []);
  await page.context().close();
});
