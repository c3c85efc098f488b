// The print-log page in a real browser: the condition from the filter bar,
// the codes as words, capture images fetched once and shown only to their
// session, refusal reasons, and deletes that take the server's images along.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Stack, AGENT_FTP_PASSWORD, waitFor, act, open } = require('./harness');

let stack;

const agent = (...args) => stack.agent(...args);
const rows = (page) => page.locator('#WebDBGrid tbody tr.vl-row');
const keys = async (page) => rows(page).evaluateAll((trs) => trs.map((tr) => tr.dataset.key));
// The cell of a column (by its index, the three grid columns included) of a row.
const cell = (page, key, column) => page.locator(`tr[data-key="${key}"] > td:nth-child(${column + 1})`);

const year = new Date().getFullYear();
// Days of last year the fixture's rows are on, apart from the agents' jobs of today.
const CONDITION_DAY = `${year - 1}-07-01`;
const WORDS_DAY = `${year - 1}-08-01`;
const PAGED_DAY = `${year - 1}-06-15`;
// Days whose rows 删除全部 takes while the server is held back.
const HELD_DAY = `${year - 1}-09-01`;
const SWITCH_DAY = `${year - 1}-09-02`;
// The day of the rows with long capture names.
const LONG_DAY = `${year - 1}-07-02`;
const now = new Date();
const TODAY = `${now.getFullYear()}-${now.getMonth() + 1}-${now.getDate()}`;

const GIF = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');

function sqlite(script, ...args) {
  const r = spawnSync('python3', ['-c', 'import sqlite3, sys\ndb = sqlite3.connect(sys.argv[1])\n' +
    script + '\ndb.commit()', path.join(stack.serverHome, 'vellumark.db'), ...args], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('fixture failed: ' + r.stderr);
}

// Log rows as the job road writes them; fields not given stay empty.
function logRows(list) {
  const fields = ['JobID', 'UserName', 'GroupName', 'PrinterName', 'Computer', 'Document', 'DocType',
    'SubmitTime', 'Color', 'Orientation', 'Duplex', 'TotalCost', 'TotalPages', 'Copies',
    'ResultCode', 'ResultDesc', 'ImgFileName'];
  const values = list.map((r) => fields.map((f) => (r[f] === undefined ? (f === 'ResultCode' ? 'SUCCESS' : '') : r[f])));
  sqlite(`import json
rows = json.loads(sys.argv[2])
db.executemany("INSERT INTO PrintLogs (${fields.join(', ')}) VALUES (${fields.map(() => '?').join(', ')})", rows)`,
  JSON.stringify(values));
}

// The capture image's file on the server, and its upload by FTP.
const serverImage = (name) => path.join(stack.serverHome, 'content', name.slice(0, 2), name);
const consoleImage = (name) => path.join(stack.webHome, 'Files/Temp', name);
function upload(name, bytes) {
  const file = path.join(stack.top, 'upload-' + name.slice(0, 100));  // room for the longest names
  fs.writeFileSync(file, bytes);
  const r = spawnSync('curl', ['-sS', '-T', file, '--user', `PC-0042:${AGENT_FTP_PASSWORD}`,
    `ftp://127.0.0.1:${stack.ftpPort}/${name}`], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('upload failed: ' + r.stderr);
  assert.ok(fs.existsSync(serverImage(name)), name);
}

// Sets the filter bar and runs the query.
async function query(page, { from = null, to = null, field = '用户名', text = '', rowsPerPage = '15' } = {}) {
  const setDate = async (id, date) => {
    const [y, m, d] = date.split('-').map(Number);
    await page.selectOption(`#${id}_Year`, String(y));
    await page.selectOption(`#${id}_Month`, String(m));
    await page.selectOption(`#${id}_Day`, String(d));
  };
  if (from) {
    await setDate('StartDate', from[0]);
    await page.fill('#StartTime', from[1]);
  }
  if (to) {
    await setDate('StopDate', to[0]);
    await page.fill('#StopTime', to[1]);
  }
  await page.selectOption('#CombQueryLimit', { label: field });
  await page.fill('#EdtQueryLimit', text);
  await page.selectOption('#ComboBoxLogNum', rowsPerPage);
  await act(page, () => page.click('#ButQuery'));
}
const wholeDay = (day) => ({ from: [day, '0:00:00'], to: [day, '23:59:59'] });
const sorted = (list) => [...list].sort();

// One event whose answer is kept.
async function answerOf(page, action) {
  const [response] = await Promise.all([page.waitForResponse((r) => r.url().endsWith('/event')), action()]);
  const answer = await response.json();
  await page.waitForSelector('#vl_root:not(.vl-locked)', { state: 'attached' });
  return answer;
}

async function logPage() {
  const page = await stack.loggedIn();
  await open(page, '日志', '打印日志');
  await page.waitForSelector('#PrintLogsForm');
  return page;
}

let jpeg;

before(async () => {
  stack = await new Stack().start();
  const shot = await stack.newPage(40, 30);
  jpeg = await shot.screenshot({ type: 'jpeg' });
  await shot.context().close();

  // Today's jobs from an agent: plain, captured (a JPEG, a GIF, bytes that
  // are no picture), and one the printer's keyword rule refuses.
  agent('job', '--job-user', 'zhangsan', '--document', 'plain.docx');
  upload('3F0001.jpg', jpeg);
  agent('job', '--job-user', 'zhangsan', '--document', 'photo.docx', '--image', '3F0001.jpg');
  upload('GF0002.gif', GIF);
  agent('job', '--job-user', 'zhangsan', '--document', 'anim.docx', '--image', 'GF0002.gif');
  upload('BN0003.bin', 'not a picture at all');
  agent('job', '--job-user', 'zhangsan', '--document', 'data.docx', '--image', 'BN0003.bin');
  upload('LI0001.jpg', jpeg);
  agent('job', '--job-user', 'lisi', '--document', 'lisi-1.docx', '--image', 'LI0001.jpg');
  agent('job', '--job-user', 'lisi', '--document', 'lisi-2.docx');
  agent('job', '--job-user', 'wangwu', '--document', 'wangwu.docx');
  sqlite(`db.execute("INSERT INTO ConfigFile (ConfigID, AllowOrDenyAllFile, MaxFileSize, MaxPages, MaxCost, DenyKeywords, DenyPaperTypes, DenyColor, DenyOrientation, DenyDuplex) SELECT ConfigID, 'A', 0, 0, 0, 'secret', '', '', '', '' FROM Printers WHERE PrinterName = 'HP4250'")`);
  // The server looks policies up again after a second.
  await new Promise((r) => setTimeout(r, 1500));
  const refused = JSON.parse(agent('job', '--job-user', 'zhangsan', '--document', 'secret plan.docx'));
  assert.equal(refused.success, false);

  // The condition's rows: texts with quotes, "%", "_" and SQL in each field.
  const c = (JobID, UserName, Computer, PrinterName, Document, DocType, time = '12:00:00') =>
    ({ JobID, UserName, Computer, PrinterName, Document, DocType, SubmitTime: `${CONDITION_DAY} ${time}` });
  logRows([
    c('C1', "o'brien", "PC'1", "HP'LJ", "it's.doc", "DO'C"),
    c('C2', '50%off', 'PC%2', 'HP%2', '100%.doc', 'P%F'),
    c('C3', 'a_b', 'PC_3', 'HP_3', 'a_b.doc', 'X_S'),
    c('C4', 'aXb', 'PCX3', 'HPX3', 'aXb.doc', 'XXS'),
    c('C5', "x' or '1'='1", 'PC5', 'HP5', "x'); DELETE FROM PrintLogs; --", 'TXT', '08:00:00'),
    c('C6', 'early', 'PC6', 'HP6', 'early.doc', 'DOC', '00:00:00'),
    c('C7', 'late', 'PC7', 'HP7', 'late.doc', 'DOC', '23:59:59'),
  ]);
  // The codes as words.
  const w = (JobID, more) => ({ JobID, SubmitTime: `${WORDS_DAY} 10:00:00`, UserName: JobID, ...more });
  logRows([
    w('W1', { Color: 'Y', Orientation: 'L', Duplex: 'Y', GroupName: '[UserTempGroupName]', TotalCost: 0.31185, ResultCode: 'FAILED', ResultDesc: '[OutOfTime]' }),
    w('W2', { Color: 'N', Orientation: 'P', Duplex: 'N', GroupName: ' [UserTempGroupName] ', TotalCost: 2 }),
    w('W3', { Color: ' Y ', Orientation: 'X', Duplex: '', GroupName: 'Staff', TotalCost: 0.0004 }),
  ]);
  // 40 rows, newest first W?: record i at 23:59 minus i minutes; some refused.
  const reasons = { 2: '[OutOfMaxPages][DenyColor]', 31: '[OutOfTime]', 32: '[DenyDuplex]', 33: 'no tag here' };
  const paged = [];
  for (let i = 1; i <= 40; i++) {
    const minutes = 24 * 60 - 1 - i;
    const time = `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}:00`;
    paged.push({ JobID: `P${String(i).padStart(2, '0')}`, UserName: `u${i}`, SubmitTime: `${PAGED_DAY} ${time}`,
      ResultCode: reasons[i] ? 'FAILED' : 'SUCCESS', ResultDesc: reasons[i] || '' });
  }
  logRows(paged);
  const held = [];
  for (let i = 1; i <= 20; i++) {
    held.push({ JobID: `H${i}`, UserName: `h${i}`, SubmitTime: `${HELD_DAY} 10:00:${String(i).padStart(2, '0')}` });
    held.push({ JobID: `S${i}`, UserName: `s${i}`, SubmitTime: `${SWITCH_DAY} 10:00:${String(i).padStart(2, '0')}` });
  }
  logRows(held);
  // Capture names an agent should never have sent.
  logRows([
    { JobID: 'B1', UserName: 'bad', SubmitTime: `${CONDITION_DAY} 13:00:00`, ImgFileName: 'x' },
    { JobID: 'B2', UserName: 'bad', SubmitTime: `${CONDITION_DAY} 13:00:01`, ImgFileName: '../Config.ini' },
  ]);
});

after(async () => { if (stack) await stack.stop(); });

test('the page opens on today\'s jobs with its filter bar set', async () => {
  const page = await logPage();
  assert.equal(await page.inputValue('#StartTime'), '0:00:00');
  assert.equal(await page.inputValue('#StopTime'), '23:59:59');
  for (const id of ['StartDate', 'StopDate']) {
    assert.equal(await page.inputValue(`#${id}_Year`), String(now.getFullYear()));
    assert.equal(await page.inputValue(`#${id}_Month`), String(now.getMonth() + 1));
    assert.equal(await page.inputValue(`#${id}_Day`), String(now.getDate()));
  }
  const years = await page.locator('#StartDate_Year option').allTextContents();
  assert.deepEqual(years, Array.from({ length: 11 }, (_, i) => String(year - 5 + i)));
  assert.deepEqual(await page.locator('#CombQueryLimit option').allTextContents(),
    ['用户名', '主机名', '打印机名', '文档名', '文档类型']);
  assert.deepEqual(await page.locator('#WebDBGrid thead th:not(.vl-col-fill)').allInnerTexts().then((t) => t.slice(3)),
    ['用户名', '组名', '打印机名', '打印端口', '主机名', 'IP', '打印时间', '文档', '内容', '结果',
      '文档类型', '页数', '份数', '费用(￥)', '纸张', '色彩', '方向', '单双面']);
  // Today's eight agent jobs.
  const documents = await rows(page).locator('td:nth-child(11)').allInnerTexts();
  assert.deepEqual(sorted(documents), sorted(['secret plan.docx', 'wangwu.docx', 'lisi-2.docx',
    'lisi-1.docx', 'data.docx', 'anim.docx', 'photo.docx', 'plain.docx']));
  await stack.screenshot(page, 'printlogs');
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.alerts, []);
});

test('the condition: each field\'s text is one literal pattern within the time range', async () => {
  const page = await logPage();
  const day = wholeDay(CONDITION_DAY);
  const all = ['B1', 'B2', 'C1', 'C2', 'C3', 'C4', 'C5', 'C6', 'C7'];
  const cases = [
    { field: '用户名', text: '', keys: all },
    { field: '用户名', text: "'", keys: ['C1', 'C5'] },
    { field: '用户名', text: '%', keys: ['C2'] },
    { field: '用户名', text: '_', keys: ['C3'] },
    { field: '用户名', text: "' or '1'='1", keys: ['C5'] },
    { field: '主机名', text: "'", keys: ['C1'] },
    { field: '主机名', text: '_', keys: ['C3'] },
    { field: '打印机名', text: '%', keys: ['C2'] },
    { field: '打印机名', text: "P'L", keys: ['C1'] },
    { field: '文档名', text: "'); DELETE FROM PrintLogs; --", keys: ['C5'] },
    { field: '文档名', text: '%.doc', keys: ['C2'] },
    { field: '文档名', text: '_b.', keys: ['C3'] },
    { field: '文档类型', text: "'", keys: ['C1'] },
    { field: '文档类型', text: '_', keys: ['C3'] },
    { field: '文档类型', text: 'DOC', keys: ['C6', 'C7'] },
  ];
  for (const c of cases) {
    await query(page, { ...day, field: c.field, text: c.text });
    assert.deepEqual(sorted(await keys(page)), c.keys, `${c.field} ${c.text}`);
  }
  // The bounds are included; a stop before the start lists nothing, quietly.
  await query(page, { from: [CONDITION_DAY, '0:00:00'], to: [CONDITION_DAY, '8:00:00'] });
  assert.deepEqual(await keys(page), ['C5', 'C6']);
  await query(page, { from: [CONDITION_DAY, '23:59:59'], to: [CONDITION_DAY, '0:00:00'] });
  assert.deepEqual(await keys(page), []);
  assert.deepEqual(page.alerts.splice(0), []);

  // A time or a date that is none: the alert, and the list stays as it was.
  await query(page, { ...day, text: '_' });
  for (const bad of [{ from: [CONDITION_DAY, '24:00:00'] }, { to: [CONDITION_DAY, '12:00'] },
    { from: [`${year - 1}-02-30`, '0:00:00'] }]) {
    await query(page, { ...day, text: '_', ...bad });
    assert.equal(page.alerts.splice(0).length, 1, JSON.stringify(bad));
    assert.deepEqual(await keys(page), ['C3']);
  }
  assert.deepEqual(page.errors, []);
});

test('codes are shown as words and the cost with three decimals', async () => {
  const page = await logPage();
  await query(page, wholeDay(WORDS_DAY));
  const cases = [
    // key: [组名 4, 结果 12, 费用 16, 色彩 18, 方向 19, 单双面 20]
    ['W1', ['用户临时组', '拒绝', '0.312', '彩色', '横向', '双面']],
    ['W2', ['用户临时组', '成功', '2.000', '黑白', '纵向', '单面']],
    ['W3', ['Staff', '成功', '0.000', '彩色', '', '']],
  ];
  for (const [key, words] of cases) {
    const shown = [];
    for (const column of [4, 12, 16, 18, 19, 20]) shown.push(await cell(page, key, column).innerText());
    assert.deepEqual(shown, words, key);
  }
});

test('result links explain refusals, also on the third grid page', async () => {
  const page = await logPage();
  await query(page, wholeDay(PAGED_DAY));
  const result = async (key) => {
    await act(page, () => cell(page, key, 12).locator('a').click());
    return page.alerts.splice(0);
  };
  assert.deepEqual(await result('P01'), ['打印成功']);
  assert.deepEqual(await result('P02'), ['任务总页数不在规定的范围内您无权使用彩色打印']);
  await act(page, () => page.click('.vl-pager a:text-is("3")'));
  assert.equal((await keys(page))[1], 'P32');
  const secondRow = rows(page).nth(1).locator('td:nth-child(13) a');
  await act(page, () => secondRow.click());
  assert.deepEqual(page.alerts.splice(0), ['您无权使用双面打印']);
  assert.deepEqual(await result('P31'), ['打印时间不在规定的范围内']);
  assert.deepEqual(await result('P33'), ['no tag here']);

  // The agent's refused job explains its keyword.
  await query(page, { ...wholeDay(TODAY), field: '文档名', text: 'secret' });
  const [key] = await keys(page);
  assert.deepEqual(await result(key), ['任务中包含不允许的关键字']);
  assert.deepEqual(page.errors, []);
});

test('capture images: icon or none, fetched once, shown only to their session while the page lives', async () => {
  const page = await logPage();
  const byDocument = async () => {
    const map = {};
    for (const key of await keys(page)) map[await cell(page, key, 10).innerText()] = key;
    return map;
  };
  const docs = await byDocument();
  const icons = {};
  for (const [doc, key] of Object.entries(docs)) icons[doc] = await cell(page, key, 11).locator('svg').count();
  assert.deepEqual(icons, { 'secret plan.docx': 0, 'wangwu.docx': 0, 'lisi-2.docx': 0, 'lisi-1.docx': 1,
    'data.docx': 1, 'anim.docx': 1, 'photo.docx': 1, 'plain.docx': 0 });

  const click = async (key) => {
    const popup = page.context().waitForEvent('page');
    const answer = await answerOf(page, () => cell(page, key, 11).locator('a').click());
    const shown = await popup;
    await shown.waitForLoadState();
    const width = await shown.evaluate(() => (document.images[0] ? document.images[0].naturalWidth : 0));
    await shown.close();
    return { answer, width };
  };
  // The first click fetches the image into Files/Temp; the second uses that
  // copy: the server's file is gone by then.
  const first = await click(docs['photo.docx']);
  assert.ok(first.width > 0);
  assert.match(first.answer.open, /^res\//);
  assert.deepEqual(fs.readFileSync(consoleImage('3F0001.jpg')), jpeg);
  fs.rmSync(serverImage('3F0001.jpg'));
  const second = await click(docs['photo.docx']);
  assert.ok(second.width > 0);
  const gif = await click(docs['anim.docx']);
  assert.equal(gif.width, 1);

  // The address serves the bytes to this session's token only.
  const fetchWith = (token) => fetch(stack.base + gif.answer.open, {
    method: 'POST', body: 'token=' + token, headers: { 'Content-Type': 'text/plain' } });
  const token = await page.inputValue('#vl_token');
  const mine = await fetchWith(token);
  assert.equal(mine.status, 200);
  assert.deepEqual(Buffer.from(await mine.arrayBuffer()), GIF);
  const other = await stack.newPage();
  assert.equal((await fetchWith(await other.inputValue('#vl_token'))).status, 404);
  assert.equal((await fetch(stack.base + gif.answer.open)).status, 404);

  // Bytes that are no picture come as a download.
  const download = page.waitForEvent('download');
  await act(page, () => cell(page, docs['data.docx'], 11).locator('a').click());
  const file = await (await download).path();
  assert.equal(fs.readFileSync(file, 'utf8'), 'not a picture at all');

  // A page switch ends the addresses.
  await open(page, '设置', '纸张类型');
  assert.equal((await fetchWith(token)).status, 404);
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.alerts, []);
});

test('capture images refused: a bad name or an oversized file is an alert, nothing written', async () => {
  const page = await logPage();
  await query(page, { ...wholeDay(CONDITION_DAY), text: 'bad' });
  for (const key of ['B1', 'B2']) {
    await act(page, () => cell(page, key, 11).locator('a').click());
    assert.equal(page.alerts.splice(0).length, 1, key);
  }
  upload('BG0009.jpg', Buffer.alloc(32 * 1024 * 1024 + 1, 0xff));
  logRows([{ JobID: 'BIG', UserName: 'big', SubmitTime: `${CONDITION_DAY} 14:00:00`, ImgFileName: 'BG0009.jpg' }]);
  await query(page, { ...wholeDay(CONDITION_DAY), text: 'big' });
  await act(page, () => cell(page, 'BIG', 11).locator('a').click());
  assert.equal(page.alerts.splice(0).length, 1);
  assert.deepEqual(fs.readdirSync(path.join(stack.webHome, 'Files/Temp')).filter((n) => /BG0009|Config/.test(n)), []);
  assert.ok(fs.existsSync(path.join(stack.webHome, 'Config.ini')));
});

test('capture names of 220 to 255 characters, and one with a folder part, are fetched and shown', async () => {
  const page = await logPage();
  const names = [220, 254, 255].map((n) => 'LN' + String(n) + 'x'.repeat(n - 9) + '.jpg');
  names.forEach((name, i) => {
    assert.equal(name.length, [220, 254, 255][i]);
    upload(name, jpeg);
  });
  // The server keeps a capture under its name's last part.
  upload('FP0001.jpg', jpeg);
  const rowNames = [...names, 'sub/FP0001.jpg'];
  names.push('FP0001.jpg');
  logRows(rowNames.map((name, i) => ({ JobID: `LONG${i}`, UserName: 'longname',
    SubmitTime: `${LONG_DAY} 15:00:0${i}`, ImgFileName: name })));
  await query(page, { ...wholeDay(LONG_DAY), text: 'longname' });
  for (const [i, name] of names.entries()) {
    const popup = page.context().waitForEvent('page').catch(() => null);
    await act(page, () => cell(page, `LONG${i}`, 11).locator('a').click());
    assert.deepEqual(page.alerts, [], name);  // e.g. 无法保存图像 when the copy cannot be written
    const shown = await popup;
    assert.ok(shown, name);
    await shown.waitForLoadState();
    assert.ok(await shown.evaluate(() => (document.images[0] ? document.images[0].naturalWidth : 0)) > 0, name);
    await shown.close();
    assert.deepEqual(fs.readFileSync(consoleImage(name)), jpeg);
  }
  // No temporary file is left beside the copies.
  assert.deepEqual(fs.readdirSync(path.join(stack.webHome, 'Files/Temp')).filter((n) => n.endsWith('.part')), []);
  assert.deepEqual(page.alerts, []);
  assert.deepEqual(page.errors, []);
});

test('deletes take the rows\' images along: ticked rows, and 删除全部 after a filtered query', async () => {
  const page = await logPage();
  const key = async (document) => {
    for (const k of await keys(page)) if (await cell(page, k, 10).innerText() === document) return k;
    return null;
  };
  // The GIF shown once (so the console holds a copy), then its row deleted.
  const gifRow = await key('anim.docx');
  const popup = page.context().waitForEvent('page');
  await act(page, () => cell(page, gifRow, 11).locator('a').click());
  await (await popup).close();
  assert.ok(fs.existsSync(consoleImage('GF0002.gif')));
  await act(page, () => page.click(`tr[data-key="${gifRow}"] input[type=checkbox]`));
  await act(page, () => page.click('#ButDel'));
  assert.deepEqual(page.alerts.splice(0), ['您确定要删除吗？']);
  assert.equal(await key('anim.docx'), null);
  assert.ok(!fs.existsSync(consoleImage('GF0002.gif')));
  assert.ok(!fs.existsSync(serverImage('GF0002.gif')));

  // Only lisi's rows of today go, with lisi's image.
  await query(page, { ...wholeDay(TODAY), field: '用户名', text: 'lisi' });
  assert.equal(await rows(page).count(), 2);
  page.refuseConfirm = true;
  await page.click('#ButDelAll');
  await waitFor('the question', () => page.alerts.length === 1);
  assert.deepEqual(page.alerts.splice(0), ['您确定要删除吗？']);
  assert.equal(await rows(page).count(), 2);
  page.refuseConfirm = false;
  await act(page, () => page.click('#ButDelAll'));
  assert.deepEqual(page.alerts.splice(0), ['您确定要删除吗？']);
  // Long work: the rows go at a poll after the server answered.
  await waitFor('the delete to end', async () => (await rows(page).count()) === 0);
  assert.deepEqual(page.alerts.splice(0), ['已删除 2 行。']);
  assert.ok(!fs.existsSync(serverImage('LI0001.jpg')));
  assert.ok(fs.existsSync(serverImage('BN0003.bin')));
  await query(page, wholeDay(TODAY));
  const documents = await rows(page).locator('td:nth-child(11)').allInnerTexts();
  assert.deepEqual(sorted(documents),
    sorted(['secret plan.docx', 'wangwu.docx', 'data.docx', 'photo.docx', 'plain.docx']));
  // The other days keep their rows.
  await query(page, wholeDay(PAGED_DAY));
  assert.match(await page.locator('.vl-pager-pos').textContent(), /共 40 条/);
  assert.deepEqual(page.errors, []);
});

test('删除全部 held back shows its progress while the page answers; a page switch drops only the view', async () => {
  const page = await logPage();
  const progress = page.locator('#WorkProgress');
  const position = () => page.locator('.vl-pager-pos').innerText();
  await query(page, wholeDay(HELD_DAY));
  assert.equal(await position(), '第 1 条，共 20 条');
  stack.server.kill('SIGSTOP');
  try {
    await act(page, () => page.click('#ButDelAll'));
    assert.deepEqual(page.alerts.splice(0), ['您确定要删除吗？']);
    // The rows stay shown until the server answered.
    assert.match(await progress.innerText(), /^正在删除…… \d+ 秒$/);
    assert.equal(await rows(page).count(), 15);
    await act(page, () => page.locator('.vl-pager a', { hasText: '下一页' }).click());
    assert.equal(await position(), '第 16 条，共 20 条');
    await waitFor('the seconds to count', async () => /[1-9]\d* 秒$/.test(await progress.innerText()));
  } finally {
    stack.server.kill('SIGCONT');
  }
  await waitFor('the delete to end', async () => !(await progress.isVisible()));
  assert.equal(await position(), '第 0 条，共 0 条');
  assert.deepEqual(page.alerts.splice(0), ['已删除 20 行。']);
  await query(page, wholeDay(HELD_DAY));
  assert.equal(await rows(page).count(), 0);
  assert.deepEqual(page.alerts, []);

  // Switched away during the delete: its view is dropped, what the server
  // applied stays applied.
  await query(page, wholeDay(SWITCH_DAY));
  assert.equal(await position(), '第 1 条，共 20 条');
  stack.server.kill('SIGSTOP');
  try {
    await act(page, () => page.click('#ButDelAll'));
    page.alerts.splice(0);
    assert.equal(await progress.isVisible(), true);
    // The next page waits for the session's connection until the server answers.
    const switching = open(page, '设置', '纸张类型');
    await new Promise((r) => setTimeout(r, 1000));
    stack.server.kill('SIGCONT');
    await switching;
  } finally {
    stack.server.kill('SIGCONT');
  }
  await page.waitForSelector('#PaperTypeForm');
  assert.equal(await page.locator('#WorkProgress').isVisible(), false);
  await open(page, '日志', '打印日志');
  await query(page, wholeDay(SWITCH_DAY));
  assert.equal(await rows(page).count(), 0);
  assert.deepEqual(page.alerts, []);
  assert.deepEqual(page.errors, []);
});

test('an off-line server: the query says so instead of showing an empty day', async () => {
  const page = await logPage();
  assert.ok(await rows(page).count() > 0);
  await stack.stopServer();
  try {
    await query(page, wholeDay(TODAY));
    assert.deepEqual(page.alerts.splice(0), ['无法连接监控服务端']);
    assert.equal(await rows(page).count(), 0);
    // Nothing is held that 删除全部 could take.
    await act(page, () => page.click('#ButDelAll'));
    assert.deepEqual(page.alerts.splice(0), ['您确定要删除吗？']);
  } finally {
    await stack.startServer();
  }
  // Once the restarted server serves files too, the query runs again.
  await waitFor('the query again', async () => {
    await query(page, wholeDay(TODAY));
    return page.alerts.splice(0).length === 0;
  });
  assert.ok(await rows(page).count() > 0);
});
