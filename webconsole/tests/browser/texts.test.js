// The console's own texts in a real browser: Chinese where they were English,
// the cut notice above the grid, a group filter shown in the filter box, the
// installer link only when there is an installer; and what vl.js sends for
// the toolkit's controls (boxes, radios, files, key filters).
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Stack, BUILD, act, open, waitFor } = require('./harness');

let stack;

const loggedIn = () => stack.loggedIn();

async function printers(page) {
  const details = page.locator('details.vl-panel', { has: page.locator('summary', { hasText: '打印机' }) });
  await details.locator('summary').click();
  await act(page, () => details.locator('a.vl-entry', { hasText: '所有打印机' }).click());
}

before(async () => {
  stack = await new Stack().start({ webSettings: 'MaxRows=3' });
  const r = spawnSync(path.join(BUILD, 'tools/vlagent/vlagent'),
    ['--server', `127.0.0.1:${stack.appPort}`, 'load', '--agents', '1', '--jobs', '6', '--new-ratio', '1'],
    { env: stack.serverEnv, encoding: 'utf8' });
  if (r.status !== 0) throw new Error('vlagent failed: ' + r.stderr);
});

after(async () => { if (stack) await stack.stop(); });

test('pager, loading note and cut notice speak Chinese; the notice sits above the grid', async () => {
  const page = await loggedIn();
  await printers(page);
  assert.equal(await page.locator('#vl_loading').textContent(), '正在加载…');
  assert.deepEqual(await page.locator('.vl-pager a.vl-page').allInnerTexts(), ['首页', '上一页', '1', '下一页', '末页']);
  assert.equal(await page.locator('.vl-pager-pos').textContent(), '第 1 条，共 3 条');
  const cut = page.locator('#LabelCut');
  assert.match(await cut.textContent(), /^结果超过 3 行，只显示了前 3 行/);
  const notice = await cut.boundingBox();
  const header = await page.locator('#WebDBGrid thead').boundingBox();
  assert.ok(notice.height > 0 && notice.y + notice.height <= header.y, JSON.stringify({ notice, header }));
  // Nothing covers the notice: the point in its middle is the notice itself.
  const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y).id,
    { x: notice.x + 20, y: notice.y + notice.height / 2 });
  assert.equal(hit, 'LabelCut');
  await stack.screenshot(page, 'texts-cut');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a group cell\'s filter shows in the filter box until 查询', async () => {
  const page = await loggedIn();
  await printers(page);
  await page.fill('#EdtQueryLimitPrinterName', 'x');
  await act(page, () => page.locator('#WebDBGrid tbody tr.vl-row').first().locator('a.vl-gridlink').nth(1).click());
  assert.equal(await page.inputValue('#EdtQueryLimitPrinterName'), '');
  assert.equal(await page.getAttribute('#EdtQueryLimitPrinterName', 'placeholder'), '打印机组：打印机临时组');
  await stack.screenshot(page, 'texts-filter');
  await act(page, () => page.click('#ButQuery'));
  assert.equal(await page.getAttribute('#EdtQueryLimitPrinterName', 'placeholder'), null);

  // A user's group cell: the list shows that group only, and the filter bar says so.
  await open(page, '用户', '所有用户');
  const group = page.locator('#WebDBGrid tbody tr.vl-row').first().locator('a.vl-gridlink').nth(1);
  const name = await group.innerText();
  await act(page, () => group.click());
  assert.equal(await page.getAttribute('#EdtQueryLimitUserName', 'placeholder'), `组名：${name}`);
  assert.ok(await page.locator('#EdtQueryLimitUserName').isVisible());
  assert.deepEqual([...new Set(await page.locator('#WebDBGrid tbody tr.vl-row td:nth-child(7)').allInnerTexts())], [name]);
  await page.context().close();
});

// A lost server is told in one sentence wherever the session meets it, and
// never as a call for a new login: the same session works once it is back.
test('a lost server is told one way; the same session works again once it is back', async () => {
  const page = await loggedIn();
  await printers(page);
  const token = await page.inputValue('#vl_token');
  await stack.stopServer();
  const seen = [];
  try {
    const actions = [
      ['查询', () => act(page, () => page.click('#ButQuery'))],
      ['another page', () => open(page, '用户', '用户组')],
      ['a report', async () => { await open(page, '报表', '打印机合计'); await act(page, () => page.click('#ButSubmit')); }],
      ['the printers again', () => open(page, '打印机', '所有打印机')],
    ];
    for (const [what, action] of actions) {
      page.alerts.length = 0;
      await action();
      // A report is long work: its alert comes with a later poll.
      if (what === 'a report') await waitFor('the report\'s alert', async () => page.alerts.length > 0);
      seen.push([what, page.alerts.slice()]);
    }
    await stack.screenshot(page, 'texts-server-lost');
  } finally {
    await stack.startServer();
  }
  assert.deepEqual(seen, [
    ['查询', ['无法连接监控服务端']],
    ['another page', ['无法连接监控服务端']],
    ['a report', ['报表没有生成：无法连接监控服务端']],
    ['the printers again', ['无法连接监控服务端']],
  ]);
  // The same session, without a new login: the list and the name are back.
  page.alerts.length = 0;
  await open(page, '打印机', '所有打印机');
  await act(page, () => page.click('#ButQuery'));
  assert.deepEqual(page.alerts, []);
  assert.equal(await page.inputValue('#vl_token'), token);
  assert.ok(await page.locator('#WebDBGrid tbody tr.vl-row').count() > 0);
  assert.equal(await page.locator('#LabelTop').textContent(), 'Admin');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a change the server refuses is said in Chinese; its own words go to the console\'s log', async () => {
  const page = await loggedIn();
  await open(page, '用户', '所有用户');
  const row = page.locator('#WebDBGrid tbody tr.vl-row').first();
  const key = await row.getAttribute('data-key');
  await act(page, () => row.locator('button[title=编辑]').click());
  await page.fill('#WebDBGrid_CurrentQuota', '2000000');
  await act(page, () => page.click(`tr[data-key="${key}"] button[title=保存]`));
  assert.deepEqual(page.alerts, ['服务器拒绝了修改，列表显示的是保存的值：\n' +
    '当前余额(￥)：只能是 -1000000 到 1000000 之间的金额，2000000 超出了范围。']);
  const log = fs.readFileSync(path.join(stack.webHome, 'Logs/Logs.txt'), 'utf8');
  assert.match(log, /page UserForm: the server refused a change: The field Users\.CurrentQuota holds an amount from -1000000 to 1000000, not 2000000/);
  // The list shows the stored balance again.
  assert.ok(!(await page.locator(`tr[data-key="${key}"]`).innerText()).includes('2000000'));
  await page.context().close();
});

// The toolkit's controls as the console renders them, answered by a stub of
// the event address that records what the script sent.
const CONTROLS = `<input type="hidden" id="vl_token" value="t"><input type="hidden" id="vl_page" value="1">
<div class="vl-form" id="TestPage">
<span><input type="checkbox" id="CheckBoxInherit" name="CheckBoxInherit" data-vl-value="check" data-vl-event="click"><label for="CheckBoxInherit">继承设置</label></span>
<span><input type="radio" id="RadioAllow" name="RadioAllow" data-vl-value="check" checked><label for="RadioAllow">允许</label></span>
<span><input type="radio" id="RadioDeny" name="RadioAllow" data-vl-value="check"><label for="RadioDeny">拒绝</label></span>
<div id="RadioGroupQuota" data-vl-value="radio" data-vl-event="change"><span class="vl-radio"><input type="radio" id="RadioGroupQuota_0" name="RadioGroupQuota" value="U" checked><label for="RadioGroupQuota_0">无限制</label></span><span class="vl-radio"><input type="radio" id="RadioGroupQuota_1" name="RadioGroupQuota" value="M"><label for="RadioGroupQuota_1">月</label></span></div>
<input id="FilePicker" type="file" name="FilePicker" data-vl-value="file" data-vl-limit="100000" data-vl-limit-text="必须是JPG文件且不大于100KB">
<input id="EditDigits" type="text" value="" name="EditDigits" data-vl-value="1" data-vl-keys="digits" data-vl-submit="Nav" data-vl-submit-arg="post">
<input id="EditNumber" type="text" value="" name="EditNumber" data-vl-value="1" data-vl-keys="number">
<button type="button" id="ButSend" data-vl-event="click">发送</button>
<img id="DBImageWaterMark" data-vl-src="res/k/p1" alt="">
</div>`;

// A 1 × 1 PNG.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

test('vl.js sends box and radio states, files and filtered keys', async () => {
  const page = await stack.newPage();
  page.alerts = [];
  page.on('dialog', async (d) => { page.alerts.push(d.message()); await d.accept(); });
  const sent = [];
  await page.route('**/event', async (route) => {
    sent.push(Object.fromEntries(new URLSearchParams(route.request().postData())));
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ page: 1, html: CONTROLS }) });
  });
  const fetched = [];
  await page.route('**/res/**', async (route) => {
    fetched.push({ method: route.request().method(), body: route.request().postData() });
    await route.fulfill({ contentType: 'image/png', body: PIXEL });
  });
  await page.evaluate((html) => { document.getElementById('vl_root').innerHTML = html; }, CONTROLS);
  const last = async (action) => {
    const before = sent.length;
    await action();
    await page.waitForFunction((n) => document.getElementById('vl_loading').hidden, before);
    await waitFor('the event sent', async () => sent.length > before);
    return sent[sent.length - 1];
  };

  // A box's click sends its new state.
  let body = await last(() => page.click('#CheckBoxInherit'));
  // The answer's picture is fetched with the session's token and shown from memory.
  await page.waitForFunction(() => document.getElementById('DBImageWaterMark').naturalWidth === 1);
  assert.deepEqual(fetched, [{ method: 'POST', body: 'token=t' }]);
  assert.match(await page.getAttribute('#DBImageWaterMark', 'src'), /^blob:/);
  assert.equal(body.event, 'CheckBoxInherit');
  assert.equal(body['v.CheckBoxInherit'], '1');
  assert.equal(body['v.RadioAllow'], '1');
  assert.equal(body['v.RadioDeny'], '0');
  assert.equal(body['v.RadioGroupQuota'], 'U');
  assert.equal(body['v.FilePicker'], '');

  // A radio group sends its choice on change; a pair sends both states.
  await page.check('#RadioDeny');
  // (A click, not check(): the stub's answer shows the old state again.)
  body = await last(() => page.click('#RadioGroupQuota_1'));
  assert.equal(body.event, 'RadioGroupQuota');
  assert.equal(body['v.RadioGroupQuota'], 'M');
  assert.equal(body['v.RadioAllow'], '0');
  assert.equal(body['v.RadioDeny'], '1');

  // A small file goes as base64 with its name.
  const bytes = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 1, 2, 3]);
  await page.setInputFiles('#FilePicker', { name: '水印.jpg', mimeType: 'image/jpeg', buffer: bytes });
  body = await last(() => page.click('#ButSend'));
  assert.equal(body['v.FilePicker'], 'data:' + bytes.toString('base64') + ':水印.jpg');
  assert.deepEqual(page.alerts, []);

  // From 100,000 bytes on: an alert when chosen, and only the size is sent.
  await page.setInputFiles('#FilePicker', { name: 'big.jpg', mimeType: 'image/jpeg', buffer: Buffer.alloc(100000) });
  assert.deepEqual(page.alerts, ['必须是JPG文件且不大于100KB']);
  body = await last(() => page.click('#ButSend'));
  assert.equal(body['v.FilePicker'], 'size:100000');

  // Key filters: digits only; digits and one full stop (also what a paste brings).
  await page.type('#EditDigits', '1a2.3 ');
  assert.equal(await page.inputValue('#EditDigits'), '123');
  await page.type('#EditNumber', '1a2.3.4');
  assert.equal(await page.inputValue('#EditNumber'), '12.34');
  await page.fill('#EditNumber', '');
  await page.focus('#EditNumber');
  await page.evaluate(() => {
    const el = document.getElementById('EditNumber');
    el.value = 'x5.5.5';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await page.inputValue('#EditNumber'), '5.55');
  // Enter posts through the field's target with its argument.
  body = await last(() => page.press('#EditDigits', 'Enter'));
  assert.equal(body.event, 'Nav');
  assert.equal(body.arg, 'post');
  assert.equal(body['v.EditDigits'], '123');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('no installer: the login page shows no link', async () => {
  const installer = path.join(stack.webHome, 'Files/Client/Vellumark_Client_Setup.msi');
  let page = await stack.newPage();
  assert.equal(await page.locator('#URLDownloadClient').count(), 1);
  await page.context().close();
  fs.rmSync(installer);
  page = await stack.newPage();
  assert.equal(await page.locator('#URLDownloadClient').count(), 0);
  assert.ok(await page.$('#ButLogin'));
  await page.context().close();
});
