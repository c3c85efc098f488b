// The six report pages and the home page's charts in a real browser, over a
// print log written before the server starts: jobs across weeks, months and
// years, both spellings of a paper size, names with quotes and markup.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { Stack, act, open, waitFor, holdNextPoll, panel } = require('./harness');

const Y = new Date().getFullYear();
// time, user, group, domain, printer, port, doctype, pages, paper, colour, cost
const JOBS = [
  [`${Y - 1}-12-30 10:00:00`, "O'Brien", 'Lab "A" <b>', 'CORP', 'HP <i>1</i>', 'IP_10.0.0.1&9100', 'WINWORD.EXE', 3, 'A4', 'N', 0.3],
  [`${Y}-01-05 09:00:00`, "O'Brien", 'Lab "A" <b>', 'CORP', 'HP <i>1</i>', 'IP_10.0.0.1&9100', 'WINWORD.EXE', 5, 'a4', 'Y', 1.5],
  [`${Y}-02-10 14:30:00`, '<script>x</script>', 'Staff', 'CORP', 'Canon', 'IP_10.0.0.2&9100', 'EXCEL.EXE', 2, 'A3', 'N', 0.25],
  [`${Y}-05-20 08:00:00`, '张三', 'Staff', 'CORP', 'Canon', 'IP_10.0.0.2&9100', 'AcroRd32.exe', 10, 'A4', 'Y', 2.125],
  [`${Y}-11-30 23:59:59`, '张三', 'Staff', 'CORP', 'HP <i>1</i>', 'IP_10.0.0.1&9100', 'WINWORD.EXE', 1, 'A4', 'N', 0.1],
];
const WHOLE = [`${Y - 1}-01-01`, '0:00:00', `${Y}-12-31`, '23:59:59'];
const THIS_YEAR = [`${Y}-01-01`, '0:00:00', `${Y}-12-31`, '23:59:59'];

function q(v) { return typeof v === 'number' ? String(v) : `'${String(v).replace(/'/g, "''")}'`; }

// The fixture's rows as SQL inserts (the same text for SQLite and MariaDB).
function fixtureSql() {
  return JOBS.map((j) => {
    const [time, user, group, domain, printer, port, doctype, pages, paper, color, cost] = j;
    const id = crypto.randomBytes(16).toString('hex').toUpperCase();
    return 'INSERT INTO PrintLogs (JobID, PrinterName, PrinterPort, Computer, UserName, GroupName, ' +
      'DomainName, Document, DocType, TotalPages, Copies, SubmitTime, PaperSize, Color, UnitCost, ' +
      `TotalCost, ResultCode) VALUES (${[id, printer, port, 'PC1', user, group, domain, 'doc',
        doctype, pages, 1, time, paper, color, cost, cost, 'SUCCESS'].map(q).join(', ')});`;
  }).join('\n');
}

// Between the console and the server's FTP service: passes the control
// connection through (data connections go to the server directly), except
// that the next `failures` chart fetches are refused; counts the charts the
// server answered deleted (the console deletes each it has fetched).
function ftpRelay(ftpPort) {
  const relay = { failures: 0, deleted: 0, sockets: new Set() };
  relay.server = net.createServer((client) => {
    const upstream = net.connect(ftpPort(), '127.0.0.1');
    relay.sockets.add(client).add(upstream);
    upstream.pipe(client);
    let deleting = false;
    let answered = '';
    upstream.on('data', (chunk) => {
      answered += chunk.toString('latin1');
      let end;
      while ((end = answered.indexOf('\r\n')) >= 0) {
        const line = answered.slice(0, end);
        answered = answered.slice(end + 2);
        if (deleting && /^\d{3} /.test(line)) {
          deleting = false;
          if (line.startsWith('250 ')) relay.deleted += 1;
        }
      }
    });
    let buffered = '';
    client.on('data', (chunk) => {
      buffered += chunk.toString('latin1');
      let end;
      while ((end = buffered.indexOf('\r\n')) >= 0) {
        const line = buffered.slice(0, end + 2);
        buffered = buffered.slice(end + 2);
        if (/^RETR [0-9A-F]{32}\.png/i.test(line) && relay.failures > 0) {
          relay.failures -= 1;
          client.write('550 Refused by the test.\r\n');
        } else {
          deleting = /^DELE [0-9A-F]{32}\.png/i.test(line);
          upstream.write(Buffer.from(line, 'latin1'));
        }
      }
    });
    const close = () => { client.destroy(); upstream.destroy(); };
    client.on('close', close).on('error', close);
    upstream.on('close', close).on('error', close);
  });
  return new Promise((resolve) => relay.server.listen(0, '127.0.0.1', () => resolve(relay)));
}

let stack;
let relay;

before(async () => {
  stack = await new Stack().start({
    beforeServer: async (s) => {
      const r = spawnSync('sqlite3', [path.join(s.serverHome, 'vellumark.db')], { input: fixtureSql(), encoding: 'utf8' });
      if (r.status !== 0) throw new Error('sqlite3: ' + r.stderr);
      s.serverCommand('--rebuild-summary');
      // The server's FTP port as it is when the console connects: a start
      // that found it taken moves it.
      relay = await ftpRelay(() => s.ftpPort);
      s.consoleFtpPort = relay.server.address().port;
    },
  });
});

after(async () => {
  if (stack) await stack.stop();
  if (relay) { for (const sock of relay.sockets) sock.destroy(); relay.server.close(); }
});

async function submit(page, { type = '0', grap = '1', disp = 'Page', scope, range = WHOLE } = {}) {
  await page.selectOption('#CombCountType', type);
  if (await page.locator('#CombGrapType').isVisible()) await page.selectOption('#CombGrapType', grap);
  if (await page.locator('#CombDataDisp').isVisible()) await page.selectOption('#CombDataDisp', disp);
  if (scope) await page.selectOption('#CombCountScope', scope);
  await setRange(page, range);
  await act(page, () => page.click('#ButSubmit'));
  await ran(page);
}

// Until the report's run has ended and its result is shown (the progress
// line's poll applies it).
async function ran(page) {
  await page.waitForSelector('#WorkProgress[hidden]', { state: 'attached' });
  await page.waitForSelector('#vl_root:not(.vl-locked)', { state: 'attached' });
}

const SLOTS = ['ImageUserSort', 'ImageGroupSort', 'ImagePrinterSort', 'ImagePaperSizeSort'];

// A session on its home page once every chart has come or failed.
async function loggedIn() {
  const page = await stack.loggedIn();
  await page.waitForSelector('#FormChart');
  return page;
}

async function setRange(page, [startDate, startTime, stopDate, stopTime]) {
  for (const [id, date] of [['StartDate', startDate], ['StopDate', stopDate]]) {
    const [y, m, d] = date.split('-').map(Number);
    await page.selectOption(`#${id}_Year`, String(y));
    await page.selectOption(`#${id}_Month`, String(m));
    await page.selectOption(`#${id}_Day`, String(d));
  }
  await page.fill('#StartTime', startTime);
  await page.fill('#StopTime', stopTime);
}

const headers = async (page) =>
  (await page.locator('#WebDBGrid thead th').allInnerTexts()).map((t) => t.trim()).filter((t) => t);
const gridText = (page) => page.locator('#WebDBGrid tbody').innerText();

async function chartShown(page, selector) {
  await waitFor('the chart ' + selector, () => page.$eval(selector,
    (img) => img.complete && img.naturalWidth === 400 && img.naturalHeight === 250));
}
const chartEmpty = (page, selector) => page.$eval(selector, (img) => !img.getAttribute('src') && !img.dataset.vlSrc);

test('every page and type shows its rows, titles and chart', async () => {
  const page = await loggedIn();
  const cases = [
    { entry: '排名统计', type: '0', titles: ['用户名', '组名', '合计页数', '合计费用', '合计作业数'], texts: ["O'Brien", '<script>x</script>', '张三', '￥1.800', 'Lab "A" <b>'] },
    { entry: '排名统计', type: '1', titles: ['组名', '域名', '合计页数', '合计费用', '合计作业数'], texts: ['Staff', 'CORP', '￥2.475'] },
    { entry: '排名统计', type: '2', grap: '4', titles: ['打印机名', '打印端口', '合计页数', '合计费用', '合计作业数'], texts: ['HP <i>1</i>', 'IP_10.0.0.2&9100'] },
    { entry: '任务统计', type: '0', titles: ['应用程序', '合计页数', '合计费用', '合计作业数'], texts: ['WINWORD.EXE', 'AcroRd32.exe'] },
    { entry: '任务统计', type: '1', titles: ['文档页数', '合计页数'], texts: ['10'] },
    { entry: '任务统计', type: '2', grap: '2', titles: ['纸张大小', '合计页数'], texts: ['A3'] },
    { entry: '任务统计', type: '3', grap: '3', titles: ['打印色彩', '合计页数'], texts: ['Y', 'N'] },
    { entry: '时间统计', type: '0', titles: ['小时打印分析', '合计页数'], texts: ['23', '14'] },
    { entry: '时间统计', type: '1', grap: '5', titles: ['日打印分析'], texts: ['30'] },
    { entry: '时间统计', type: '2', titles: ['星期打印分析'], texts: [] },
    { entry: '时间统计', type: '3', grap: '6', titles: ['月打印分析'], texts: ['11'] },
    { entry: '时间统计', type: '4', titles: ['季度打印分析'], texts: ['4'] },
    { entry: '时间统计', type: '5', titles: ['年打印分析'], texts: [String(Y - 1), String(Y)] },
    { entry: '用户合计', type: '0', disp: 'Fee', titles: ['用户名', '组名', '黑白_A4', '彩色_A4', '黑白_A3', '彩色_A3', '合计'], texts: ['￥2.225', '￥1.800', '￥0.250'] },
    { entry: '用户合计', type: '1', disp: 'Page', titles: ['组名', '域名', '合计'], texts: ['Staff', '13'] },
    { entry: '打印机合计', type: '0', disp: 'Count', titles: ['打印机名', '打印端口', '合计'], texts: ['Canon', 'HP <i>1</i>'] },
  ];
  for (const c of cases) {
    await open(page, '报表', c.entry);
    await submit(page, c);
    const shown = await headers(page);
    for (const t of c.titles) assert.ok(shown.includes(t), `${c.entry} ${c.type}: ${t} in ${shown.join('|')}`);
    const text = await gridText(page);
    assert.ok(text.length > 0, `${c.entry} ${c.type}: rows`);
    for (const t of c.texts) assert.ok(text.includes(t), `${c.entry} ${c.type}: ${t} in ${text}`);
    await chartShown(page, '#ImageReportChart');
    // Space the declared widths leave over does not widen the row number.
    const numberWidth = await page.locator('#WebDBGrid thead th.vl-col-no').evaluate((th) => th.offsetWidth);
    assert.ok(numberWidth <= 50, `${c.entry} ${c.type}: row number ${numberWidth}px wide`);
    await stack.screenshot(page, `report-${c.entry}-${c.type}`);
  }
  // The chart region fills the width less 207; the chart is centred in it.
  const [width, region, left] = await page.evaluate(() => [document.documentElement.clientWidth,
    document.getElementById('IWRegionChart').style.width, document.getElementById('ImageReportChart').style.left]);
  assert.equal(region, `${width - 207}px`);
  const half = (width - 207) / 2;
  const even = Math.floor(half) % 2 === 0 ? Math.floor(half) : Math.ceil(half);
  assert.equal(left, `${(half % 1 === 0.5 ? even : Math.round(half)) - 200}px`);
  assert.equal(await page.locator('script:text("x")').count(), 0);
  assert.deepEqual(page.alerts, []);
  assert.deepEqual(page.errors, []);
});

test('the cross table by week, month, quarter and year', async () => {
  const page = await loggedIn();
  await open(page, '报表', '交叉表分析');
  // No chart kind and no chart; 按月统计 first.
  assert.equal(await page.locator('#CombGrapType').isVisible(), false);
  assert.equal(await page.locator('#IWRegionChart').isVisible(), false);
  assert.equal(await page.locator('#CombCountScope').inputValue(), 'Month');
  const months = Array.from({ length: 12 }, (_, i) => `${i + 1}月`);
  const cases = [
    { type: '0', scope: 'Month', range: THIS_YEAR, titles: ['用户名', '组名', ...months], texts: ["O'Brien", '<script>x</script>'] },
    { type: '1', scope: 'Quarter', disp: 'Fee', range: THIS_YEAR, titles: ['组名', '域名', '1季', '2季', '3季', '4季'], texts: ['￥1.500', '￥2.125', '￥0.100'] },
    { type: '2', scope: 'Year', disp: 'Count', range: WHOLE, titles: ['打印机名', '打印端口', `${Y - 1}年`, `${Y}年`], texts: ['HP <i>1</i>'] },
    { type: '0', scope: 'Week', range: THIS_YEAR, titles: ['用户名', '组名', '1周'], texts: ['张三'] },
  ];
  for (const c of cases) {
    await submit(page, c);
    const shown = await headers(page);
    for (const t of c.titles) assert.ok(shown.includes(t), `${c.scope}: ${t} in ${shown.join('|')}`);
    const text = await gridText(page);
    for (const t of c.texts) assert.ok(text.includes(t), `${c.scope}: ${t} in ${text}`);
  }
  // By week the periods are 100 pixels wide and the row number 15 (wider from row 10).
  const widths = await page.$$eval('#WebDBGrid thead th:not(.vl-col-fill)', (ths) => ths.map((th) => th.style.width));
  assert.equal(widths[0], '15px');
  assert.ok(widths.slice(3).every((w) => w === '100px'), widths.join('|'));
  assert.deepEqual(page.alerts, []);
});

test('two submits do not duplicate columns; a bad range calls nothing', async () => {
  const page = await loggedIn();
  await open(page, '报表', '用户合计');
  await submit(page, { disp: 'Fee' });
  const first = await headers(page);
  await submit(page, { disp: 'Fee' });
  assert.deepEqual(await headers(page), first);
  // 合计 by fee is right-aligned with a leading ￥ and three decimals; by pages centred.
  const align = async (title) => page.$eval(`#WebDBGrid thead th:text-is("${title}")`, (th) => th.style.textAlign);
  assert.equal(await align('合计'), 'right');
  await submit(page, { disp: 'Page' });
  assert.equal(await align('合计'), 'center');
  assert.ok(!(await gridText(page)).includes('￥'));

  const before = await gridText(page);
  for (const range of [[`${Y}-02-30`, '0:00:00', `${Y}-12-31`, '23:59:59'],
    [`${Y}-01-01`, '0:00:00', `${Y}-12-31`, '24:00:00'],
    [`${Y}-01-01`, '0:00:00', `${Y}-04-31`, '23:59:59'],
    [`${Y}-01-01`, '8:60:00', `${Y}-12-31`, '23:59:59']]) {
    await submit(page, { range });
    assert.equal(page.alerts.length, 1, range.join(' '));
    page.alerts.pop();
    assert.equal(await gridText(page), before);
  }
});

const picTemp = () => path.join(stack.serverHome, 'PicTemp');
const charts = () => (fs.existsSync(picTemp()) && fs.statSync(picTemp()).isDirectory()
  ? fs.readdirSync(picTemp()).filter((f) => f.endsWith('.png')) : []);
const gridRows = (page) => page.locator('#WebDBGrid tbody tr.vl-row').count();

// The chart folder made a file, so the server cannot draw: every report
// with a chart answers false.
async function withoutChartFolder(body) {
  fs.rmSync(picTemp(), { recursive: true, force: true });
  fs.writeFileSync(picTemp(), 'not a folder');
  try { await body(); } finally { fs.rmSync(picTemp(), { force: true }); fs.mkdirSync(picTemp()); }
}

test('the home page shows the four rankings in their places', async () => {
  const page = await loggedIn();
  const boxes = {};
  for (const s of SLOTS) {
    await chartShown(page, '#' + s);
    boxes[s] = await page.locator('#' + s).boundingBox();
  }
  const { ImageUserSort: u, ImageGroupSort: g, ImagePrinterSort: p, ImagePaperSizeSort: z } = boxes;
  assert.ok(g.x >= u.x + 400 && g.y === u.y, 'group right of user');
  assert.ok(p.y >= u.y + 250 && p.x === u.x, 'printer below user');
  assert.ok(z.x === g.x && z.y === p.y, 'paper size bottom right');
  // The region is centred as the page's width says: (w - 205) / 2 - 205.
  const region = await page.locator('#IWRegionChart').evaluate((r) => r.style.left);
  assert.equal(region, `${Math.round((1440 - 205) / 2) - 205}px`);
  assert.deepEqual(page.alerts, []);
  assert.deepEqual(charts(), [], 'fetched charts are gone from the server');
});

test('the home page shows every chart that is in at its first poll', async () => {
  const page = await stack.newPage(1440, 900);
  const polls = [];
  page.on('request', (r) => { if (/event=Image\w+Loading/.test(r.postData() || '')) polls.push(r); });
  // The first poll is sent once the four charts are in: fetched, and
  // deleted on the server as the console does with each it has.
  const deleted = relay.deleted;
  let first = true;
  await page.route('**/event', async (route) => {
    if (first && /event=Image\w+Loading/.test(route.request().postData() || '')) {
      first = false;
      await waitFor('the four charts fetched', async () => relay.deleted >= deleted + 4);
    }
    await route.continue();
  });
  await act(page, () => stack.login(page));
  await stack.settled(page);
  for (const s of SLOTS) await chartShown(page, '#' + s);
  assert.equal(polls.length, 1);
});

test('the home page opens when its charts fail, and one alert names them', async () => {
  await withoutChartFolder(async () => {
    const page = await loggedIn();
    assert.equal(page.alerts.length, 1);
    for (const name of ['用户统计排名', '组统计排名', '打印机统计排名', '纸张大小统计排名']) {
      assert.ok(page.alerts[0].includes(name), page.alerts[0]);
    }
    for (const s of SLOTS) assert.ok(await chartEmpty(page, '#' + s), s);
    // The frame works: a report page opens.
    await open(page, '报表', '排名统计');
    await page.waitForSelector('#ReportSortCountForm');
  });
});

test('a failed report removes the old chart, alerts and shows no rows', async () => {
  const page = await loggedIn();
  await open(page, '报表', '排名统计');
  await submit(page, {});
  await chartShown(page, '#ImageReportChart');
  assert.ok(await gridRows(page) > 0);
  await withoutChartFolder(async () => {
    await submit(page, {});
    assert.equal(page.alerts.length, 1);
    assert.ok(await chartEmpty(page, '#ImageReportChart'));
    assert.equal(await gridRows(page), 0);
  });
  page.alerts.pop();
  // The next report is whole again.
  await submit(page, {});
  await chartShown(page, '#ImageReportChart');
  assert.deepEqual(page.alerts, []);
});

test('a chart that cannot be fetched leaves its slot empty, the others load, the rows show', async () => {
  relay.failures = 1;
  const home = await loggedIn();
  assert.equal(home.alerts.length, 1);
  const empty = [];
  for (const s of SLOTS) {
    if (await chartEmpty(home, '#' + s)) empty.push(s); else await chartShown(home, '#' + s);
  }
  assert.equal(empty.length, 1, empty.join(','));
  const caption = await home.locator('#' + empty[0]).getAttribute('alt');
  assert.ok(home.alerts[0].includes(caption), home.alerts[0]);
  for (const s of SLOTS.filter((x) => x !== empty[0])) {
    assert.ok(!home.alerts[0].includes(await home.locator('#' + s).getAttribute('alt')), s);
  }

  await open(home, '报表', '打印机合计');
  await submit(home, {});
  await chartShown(home, '#ImageReportChart');
  home.alerts.length = 0;
  relay.failures = 1;
  await submit(home, {});
  assert.equal(home.alerts.length, 1);
  assert.ok(await chartEmpty(home, '#ImageReportChart'));
  assert.ok(await gridRows(home) > 0);
  // Refused or not, no chart is left on the server.
  await waitFor('the charts deleted', async () => charts().length === 0);
});

test('a held-back report shows its progress, the session answers meanwhile, a switch drops it', async () => {
  const page = await loggedIn();
  await open(page, '报表', '用户合计');
  await setRange(page, WHOLE);
  // The charts the server writes meanwhile.
  const made = new Set();
  const watcher = fs.watch(picTemp(), (_, name) => { if (name && name.endsWith('.png')) made.add(name); });
  stack.server.kill('SIGSTOP');
  try {
    await act(page, () => page.click('#ButSubmit'));
    assert.ok(await page.locator('#ButSubmit').isDisabled());
    await page.waitForFunction(() => /正在统计用户合计…… [1-9]\d* 秒/.test(document.getElementById('WorkProgress').textContent));
    // Other events are answered: the pager, then another report page.
    await act(page, () => page.click('.vl-pager a:text-is("末页")'));
    await open(page, '报表', '排名统计');
    await page.waitForSelector('#ReportSortCountForm');
    assert.equal(await page.locator('#WorkProgress').isVisible(), false);
  } finally {
    stack.server.kill('SIGCONT');
  }
  // The dropped report's chart is fetched and deleted on the server, never shown.
  await waitFor('the dropped report\'s chart', async () => made.size === 1);
  await waitFor('the dropped chart deleted', async () => charts().length === 0);
  watcher.close();
  assert.ok(await chartEmpty(page, '#ImageReportChart'));
  assert.deepEqual(page.alerts, []);
});

// What the user does while a report runs stays through the progress polls:
// also what a poll's answer races (sent before the user acted, applied
// after), and through the poll that brings the result.
test('the progress polls keep what the user does meanwhile and still show the result', async () => {
  // Low enough for the navigation to scroll.
  const page = await stack.loggedIn(1280, 400);
  await open(page, '报表', '用户合计');
  await setRange(page, WHOLE);
  const seconds = async () => Number((/(\d+) 秒/.exec(await page.locator('#WorkProgress').innerText()) || [])[1]);
  const state = () => page.evaluate(() => {
    const e = document.activeElement;
    return {
      open: Array.from(document.querySelectorAll('details.vl-panel[open] > summary'), (s) => s.textContent),
      type: document.getElementById('CombCountType').value,
      month: document.getElementById('StopDate_Month').value,
      start: document.getElementById('StartTime').value,
      stop: document.getElementById('StopTime').value,
      navScroll: document.querySelector('.vl-left').scrollTop,
      focus: e && e.id,
      // A text picked on the page takes the entry's caret with it.
      caret: getSelection().isCollapsed ? e && e.selectionStart : String(getSelection()),
    };
  });
  // Typed into one entry, picked in two choices, a panel opened, the
  // navigation scrolled.
  const expected = {
    open: ['打印机', '报表'], type: '1', month: '6', start: '8:30:00', stop: '18:00:00', navScroll: 40,
    focus: 'StartTime', caret: 6,
  };
  const twoPolls = async () => {
    const first = await seconds();
    await waitFor('polls to go on', async () => (await seconds()) >= first + 2);
  };
  stack.server.kill('SIGSTOP');
  try {
    await act(page, () => page.click('#ButSubmit'));
    await page.waitForFunction(() => /正在统计用户合计…… \d+ 秒/.test(document.getElementById('WorkProgress').textContent));
    // Acted on while a poll's answer is on its way.
    const release = await holdNextPoll(page);
    await panel(page, '打印机').locator('summary').click();
    await page.selectOption('#CombCountType', '1');
    await page.selectOption('#StopDate_Month', '6');
    await page.fill('#StopTime', '18:00:00');
    await page.click('#StartTime');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('8');
    await release();
    // Typed key by key while polls come and go, the caret moved back.
    await page.keyboard.type(':30:00', { delay: 150 });
    await page.keyboard.press('ArrowLeft');
    await page.evaluate(() => { document.querySelector('.vl-left').scrollTop = 40; });
    await twoPolls();
    assert.deepEqual(await state(), expected);
    await stack.screenshot(page, 'report-polls-during');
    // A text picked stays picked.
    await page.evaluate(() => getSelection().selectAllChildren(document.querySelector('.vl-logo')));
    await twoPolls();
    assert.deepEqual(await state(), { ...expected, caret: 'Vellumark' });
    // The polls still show the run.
    assert.ok(await page.locator('#ButSubmit').isDisabled());
    assert.match(await page.locator('#WorkProgress').innerText(), /^正在统计用户合计…… [4-9]\d* 秒$/);
  } finally {
    stack.server.kill('SIGCONT');
  }
  // The poll that brings the result shows grid and chart and keeps the rest.
  await ran(page);
  await chartShown(page, '#ImageReportChart');
  assert.ok((await gridText(page)).includes("O'Brien"));
  assert.ok((await headers(page)).includes('黑白_A4'));
  assert.ok(await page.locator('#ButSubmit').isEnabled());
  assert.deepEqual(await state(), { ...expected, caret: 'Vellumark' });
  await stack.screenshot(page, 'report-polls-after');
  assert.deepEqual(page.alerts, []);
  assert.deepEqual(page.errors, []);
});

// The home page's charts come at polls while a panel is opened.
test('the home page\'s charts arrive without closing a panel opened meanwhile', async () => {
  const page = await stack.newPage();
  page.alerts = [];
  page.on('dialog', async (d) => { page.alerts.push(d.message()); await d.accept(); });
  const holding = holdNextPoll(page, 'Image');
  await act(page, () => stack.login(page));
  const release = await holding;
  await panel(page, '日志').locator('summary').click();
  await release();
  await stack.settled(page);
  for (const s of SLOTS) await chartShown(page, '#' + s);
  assert.equal(await panel(page, '日志').evaluate((d) => d.open), true);
  await stack.screenshot(page, 'home-polls-after');
  assert.deepEqual(page.alerts, []);
});

test('a chart address dies with its page and serves no other session', async () => {
  const page = await loggedIn();
  await open(page, '报表', '任务统计');
  await submit(page, { type: '2' });
  await chartShown(page, '#ImageReportChart');
  const src = await page.locator('#ImageReportChart').getAttribute('data-vl-src');
  assert.match(src, /^res\//);
  const fetchWith = (p, u) => p.evaluate(async (url) => {
    const body = new URLSearchParams({ token: document.getElementById('vl_token').value });
    return (await fetch(url, { method: 'POST', body })).status;
  }, u);
  assert.equal(await fetchWith(page, src), 200);
  const other = await stack.newPage();
  assert.equal(await fetchWith(other, src), 404);
  // A new run shows its chart under a new address.
  await submit(page, { type: '2' });
  const again = await page.locator('#ImageReportChart').getAttribute('data-vl-src');
  assert.notEqual(again, src);
  await open(page, '报表', '时间统计');
  assert.equal(await fetchWith(page, again), 404);
  // Nothing of the charts was written under the console's folder.
  const files = [];
  const walk = (d) => { for (const e of fs.readdirSync(d, { withFileTypes: true })) { const f = path.join(d, e.name); if (e.isDirectory()) walk(f); else files.push(f); } };
  walk(stack.webHome);
  assert.deepEqual(files.filter((f) => /\.(png|jpg|bmp)$/i.test(f)), []);
});

test('each page exports its workbook with the report\'s columns and numbers', async () => {
  const page = await loggedIn();
  const cases = [
    { entry: '排名统计', form: 'ReportSortCountForm', opts: {}, strings: ['用户名', '合计费用', "O'Brien", '&lt;script&gt;x&lt;/script&gt;'] },
    { entry: '任务统计', form: 'ReportTaskCountForm', opts: { type: '2' }, strings: ['纸张大小', 'A3'] },
    { entry: '时间统计', form: 'ReportTimeCountForm', opts: { type: '5' }, strings: ['年打印分析'] },
    { entry: '交叉表分析', form: 'ReportCrossCountForm', opts: { disp: 'Fee', scope: 'Quarter', range: THIS_YEAR }, strings: ['1季', '组名'] },
    { entry: '用户合计', form: 'ReportUserCountForm', opts: { disp: 'Fee' }, strings: ['黑白_A4', '彩色_A3', '合计'] },
    { entry: '打印机合计', form: 'ReportPrinterCountForm', opts: { disp: 'Page' }, strings: ['打印机名', 'HP &lt;i&gt;1&lt;/i&gt;'] },
  ];
  for (const c of cases) {
    await open(page, '报表', c.entry);
    await submit(page, c.opts);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#ButToExcel')]);
    assert.match(download.suggestedFilename(), new RegExp(`^${c.form}-\\d{14}\\.xlsx$`));
    const file = await download.path();
    const part = (name) => spawnSync('unzip', ['-p', file, name], { encoding: 'utf8' }).stdout;
    const strings = part('xl/sharedStrings.xml');
    for (const t of c.strings) assert.ok(strings.includes(`<t>${t}</t>`) || strings.includes(`>${t}<`), `${c.form}: ${t}`);
    if (c.opts.disp === 'Fee' || c.form === 'ReportSortCountForm') {
      // The money columns are numbers with a format a spreadsheet reads.
      assert.ok(part('xl/styles.xml').includes('&quot;￥&quot;0.000'), c.form);
      assert.match(part('xl/worksheets/sheet1.xml'), /<c r="[A-Z]+\d+" s="\d+"><v>[\d.]+<\/v><\/c>/);
    }
  }
});

// On MariaDB the two spellings of a paper size are one column, as the
// database compares them.
test('the sum table on MariaDB', async (t) => {
  const dir = process.env.VL_TEST_MARIADB_DIR;
  if (!dir || !fs.existsSync(path.join(dir, 'port'))) {
    t.skip('no MariaDB server for the tests (VL_TEST_MARIADB_DIR)');
    return;
  }
  const port = fs.readFileSync(path.join(dir, 'port'), 'utf8').trim();
  const name = 'vlreports_' + crypto.randomBytes(6).toString('hex');
  const sql = (text, db = '') => {
    const r = spawnSync('mariadb', ['--no-defaults', '-h127.0.0.1', `-P${port}`, '-uvltest', '-pvltest',
      '--default-character-set=utf8mb4', ...(db ? [db] : [])], { input: text, encoding: 'utf8' });
    if (r.status !== 0) throw new Error('mariadb: ' + r.stderr);
  };
  sql(`CREATE DATABASE ${name} CHARACTER SET utf8mb4`);
  const maria = new Stack();
  try {
    await maria.start({
      database: `[DataBase]\nDBType=MySQL\nConnectString=Server=127.0.0.1;Port=${port};Database=${name};Uid=vltest;Pwd=vltest\n`,
      beforeServer: (s) => { sql(fixtureSql(), name); s.serverCommand('--rebuild-summary'); },
    });
    const page = await maria.loggedIn();
    await open(page, '报表', '用户合计');
    await submit(page, { disp: 'Fee' });
    const shown = await headers(page);
    assert.deepEqual(shown.filter((h) => /^(黑白|彩色)_/.test(h)).map((h) => h.toUpperCase()),
      ['黑白_A4', '彩色_A4', '黑白_A3', '彩色_A3']);
    const row = await page.locator('#WebDBGrid tbody tr', { hasText: "O'Brien" }).allInnerTexts();
    assert.match(row[0], /￥0\.300\s+￥1\.500\s+￥0\.000\s+￥0\.000\s+￥1\.800/);
    await chartShown(page, '#ImageReportChart');
    assert.deepEqual(page.alerts, []);
  } finally {
    await maria.stop();
    sql(`DROP DATABASE ${name}`);
  }
});
