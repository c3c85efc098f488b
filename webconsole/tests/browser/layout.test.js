// The console's layout as an office's administrator meets it: 30 users, 8
// printers and 500 jobs over two months, in windows from a phone's 320 px to
// 1440 px. The navigation answers clicks beside any page's content, the login
// box fits a phone, grids scroll sideways rather than clip and show every
// value of their columns' formats whole at 1440 px; and 删除全部 takes the
// whole result of a query cut at [Web] MaxRows.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { Stack, ADMIN_PASSWORD, act, open, waitFor } = require('./harness');

const MAX_ROWS = 40;
const GROUPS = ['财务部', '销售部', '研发部', '行政部', '市场部'];
const USERS = ['wangxiaoming', 'lina', 'zhangwei', 'liuyang', 'chenjing', 'yangfan', 'zhaolei',
  'huangmin', 'zhoujie', 'wuting', 'xugang', 'sunli', 'maqiang', 'zhuyan', 'hulin', 'guoxin',
  'heping', 'gaofeng', 'linhui', 'luobin', 'zhengshuang', 'liangchao', 'songjia', 'tangwen',
  'hanxue', 'fengtao', 'dengyu', 'caojun', 'pengli', 'zengyi'];
const PRINTERS = ['HP LaserJet Pro M404dn', 'Canon iR-ADV C3525', 'Brother HL-L2350DW',
  'Epson WF-C5790', 'Ricoh MP C3004', 'Kyocera M2540dn', 'Xerox VersaLink C405', 'Lenovo LJ2405D'];
const DOCUMENTS = ['2026年第四季度销售报表.xlsx', '员工手册（修订版）.docx', 'Q4 budget review.pptx',
  '合同-上海分公司-采购.pdf', 'meeting notes.txt', '客户回访记录表.xlsx'];
const DOCTYPES = ['EXCEL.EXE', 'WINWORD.EXE', 'POWERPNT.EXE', 'AcroRd32.exe', 'notepad.exe'];
const DAY = 24 * 3600 * 1000;
const now = new Date();
const pad = (n) => String(n).padStart(2, '0');
const stamp = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
  `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
// The fixture's days: two months up to yesterday; the delete's days are its
// first ten, which hold 100 jobs.
const FIRST = new Date(now.getTime() - 61 * DAY);
const LAST = new Date(now.getTime() - DAY);
const DELETE_FROM = FIRST;
const DELETE_TO = new Date(FIRST.getTime() + 9 * DAY);
const LONG_DOCUMENT = '关于调整二〇二七年度各部门打印配额及彩色打印审批流程的通知（征求意见稿）.docx';

let stack;

function q(v) { return typeof v === 'number' ? String(v) : `'${String(v).replace(/'/g, "''")}'`; }

// 500 jobs, ten a day on the fixture's first ten days, the rest spread over
// the others; one with a document name no column holds.
function jobsSql() {
  const lines = [];
  for (let i = 0; i < 500; ++i) {
    const day = i < 100 ? Math.floor(i / 10) : 10 + ((i - 100) % 50);
    const at = new Date(FIRST.getFullYear(), FIRST.getMonth(), FIRST.getDate() + day, 8 + (i % 10), (i * 7) % 60, (i * 13) % 60);
    const user = USERS[i % USERS.length];
    const printer = PRINTERS[i % PRINTERS.length];
    const p = i % PRINTERS.length;
    const pages = 1 + ((i * 37) % 120);
    const copies = 1 + (i % 3);
    const color = i % 4 === 0 ? 'Y' : 'N';
    const unit = color === 'Y' ? 0.5 : 0.1;
    const values = [
      `JOB${String(i).padStart(29, '0')}`, printer, `IP_192.168.10.${100 + p}`, `PC-${GROUPS[i % 5] === '财务部' ? 'FIN' : 'OFF'}-${pad(i % 30)}`,
      user, GROUPS[USERS.indexOf(user) % 5], 'CORP', `192.168.100.${100 + (i % 30)}`,
      i === 150 ? LONG_DOCUMENT : DOCUMENTS[i % DOCUMENTS.length], DOCTYPES[i % DOCTYPES.length],
      pages, copies, stamp(at), i % 2 === 0 ? 'A4' : 'Letter', color, i % 5 === 0 ? 'L' : 'P',
      i % 3 === 0 ? 'Y' : 'N', unit, Math.round(unit * pages * copies * 1000) / 1000, 'SUCCESS',
    ];
    lines.push('INSERT INTO PrintLogs (JobID, PrinterName, PrinterPort, Computer, UserName, GroupName, ' +
      'DomainName, IP, Document, DocType, TotalPages, Copies, SubmitTime, PaperSize, Color, Orientation, ' +
      `Duplex, UnitCost, TotalCost, ResultCode) VALUES (${values.map(q).join(', ')});`);
  }
  return lines.join('\n');
}

const sqlite = (sql) => {
  const r = spawnSync('sqlite3', [path.join(stack.serverHome, 'vellumark.db')], { input: sql, encoding: 'utf8' });
  if (r.status !== 0) throw new Error('sqlite3: ' + r.stderr);
  return r.stdout.trim();
};

before(async () => {
  stack = await new Stack().start({ webSettings: `MaxRows=${MAX_ROWS}` });
  // The users, groups and printers as the agents make them.
  USERS.forEach((user, i) => stack.agent('job', '--job-user', user, '--group', GROUPS[i % 5],
    '--printer', PRINTERS[i % PRINTERS.length], '--port', `IP_192.168.10.${100 + (i % PRINTERS.length)}`,
    '--computer', `PC-OFF-${pad(i)}`));
  await stack.stopServer();
  sqlite(jobsSql());
  stack.serverCommand('--rebuild-summary');
  await stack.startServer();
});
after(async () => { if (stack) await stack.stop(); });

const shot = (page, name) => stack.screenshot(page, name);

// A new window size, once the page script has laid the page out for it.
async function resize(page, width, height) {
  await page.setViewportSize({ width, height });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Each panel caption and each entry of the open panels answers a click at
// its centre: nothing of the page lies over it.
async function navigationAnswers(page, what) {
  const missed = await page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll('details.vl-panel > summary, details.vl-panel[open] a.vl-entry')) {
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !(el === hit || el.contains(hit))) out.push(`${el.textContent} under ${hit ? hit.id || hit.className || hit.tagName : 'nothing'}`);
    }
    return out;
  });
  assert.deepEqual(missed, [], what);
}

async function homePage(width, height = 900) {
  const page = await stack.loggedIn(width, height);
  await page.waitForSelector('#FormChart');
  return page;
}

test('beside the home page\'s charts the navigation answers clicks at any width; a narrow window scrolls', async () => {
  const page = await homePage(800);
  await shot(page, 'home-800');
  for (const width of [320, 390, 800, 830, 1024, 1366, 1440]) {
    await resize(page, width, 900);
    await navigationAnswers(page, `home page at ${width}`);
    const [chartLeft, chartRight, navRight, scrollWidth] = await page.evaluate(() => {
      const chart = document.getElementById('IWRegionChart').getBoundingClientRect();
      return [chart.left + window.scrollX, chart.right + window.scrollX,
        document.querySelector('.vl-left').getBoundingClientRect().right, document.documentElement.scrollWidth];
    });
    assert.ok(chartLeft >= navRight, `${width}: the charts start at ${chartLeft}, the navigation ends at ${navRight}`);
    // Where the window cannot hold both, the page scrolls to the charts' end.
    assert.ok(scrollWidth >= Math.ceil(chartRight), `${width}: scrolls to ${scrollWidth} of ${chartRight}`);
    if (width >= 1440) {
      // Wide windows keep the charts centred right of the menu.
      assert.equal(chartLeft, Math.round((width - 205) / 2) - 205);
    }
  }
  // An open panel's entries answer too, and one opens its page at 800 px.
  await resize(page, 800, 900);
  await page.locator('details.vl-panel > summary', { hasText: '日志' }).click();
  await navigationAnswers(page, 'home page at 800, 日志 open');
  await act(page, () => page.locator('a.vl-entry', { hasText: '打印日志' }).click());
  await page.waitForSelector('#PrintLogsForm');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('no page\'s content covers the navigation from 320 px up', async () => {
  const page = await stack.loggedIn(320, 700);
  const pages = [
    ['打印机', '所有打印机', 'PrinterForm'],
    ['日志', '打印日志', 'PrintLogsForm'],
    ['报表', '打印机合计', 'ReportPrinterCountForm'],
    ['设置', '用户提醒', 'NotifyForm'],
  ];
  for (const [panel, entry, form] of pages) {
    await resize(page, 1024, 700);
    await open(page, panel, entry);
    await page.waitForSelector('#' + form);
    for (const width of [320, 390, 800]) {
      await resize(page, width, 700);
      await navigationAnswers(page, `${form} at ${width}`);
    }
  }
  await page.context().close();
});

test('the login page on a phone: the viewport is the phone\'s, the box fits and logs in', async () => {
  const context = await stack.browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const page = await context.newPage();
  await page.goto(stack.base);
  await page.waitForSelector('#LoginForm');
  await shot(page, 'login-390');
  // Without the page's viewport a phone lays it out about 1000 px wide.
  assert.equal(await page.evaluate(() => document.documentElement.clientWidth), 390);
  const box = await page.locator('#IWRegion4').boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= 390, `the box spans ${box.x} to ${box.x + box.width}`);
  const missed = await page.evaluate(() => ['EditLoginUserName', 'EditLoginPWD', 'ButLogin'].filter((id) => {
    const el = document.getElementById(id);
    const r = el.getBoundingClientRect();
    return r.left < 0 || r.right > document.documentElement.clientWidth ||
      document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) !== el;
  }));
  assert.deepEqual(missed, []);
  assert.ok(parseFloat(await page.locator('#EditLoginPWD').evaluate((e) => getComputedStyle(e).fontSize)) >= 12);
  await page.fill('#EditLoginPWD', ADMIN_PASSWORD);
  await act(page, () => page.locator('#ButLogin').tap());
  await page.waitForSelector('#FormChart');
  await context.close();

  // A desktop window keeps the placed layout.
  const desk = await stack.newPage(1440, 900);
  await shot(desk, 'login-1440');
  assert.deepEqual(await desk.locator('#IWRegion4').evaluate((e) => {
    const r = e.getBoundingClientRect();
    return [r.left, r.width, r.height];
  }), [720 - 345, 692 + 2, 412 + 2]);  // with its border
  // The longest messages stay whole, clear of the installer link and the login bar.
  for (const text of ['登录成功', '登录失败, 服务端现在无法核对用户名和密码, 请稍后再试',
    '登录已失效: 该管理员已被删除、停用或更改了密码, 请重新登录']) {
    const boxes = await desk.evaluate((text) => {
      const msg = document.getElementById('LabelLoginMsg');
      msg.textContent = text;
      const box = (e) => { const r = e.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom }; };
      const range = document.createRange();
      range.selectNodeContents(msg);
      return { text: box(range), label: box(msg), link: box(document.getElementById('URLDownloadClient')),
        bar: box(document.querySelector('.vl-login-bar')) };
    }, text);
    const apart = (a, b) => a.r <= b.l || b.r <= a.l || a.b <= b.t || b.b <= a.t;
    assert.ok(apart(boxes.text, boxes.link) && apart(boxes.text, boxes.bar), `${text}: ${JSON.stringify(boxes)}`);
    assert.ok(boxes.text.l >= boxes.label.l && boxes.text.t >= boxes.label.t, `${text}: ${JSON.stringify(boxes)}`);
  }
  await shot(desk, 'login-1440-message');
  await desk.context().close();
});

// The whole days from one date to another, on a log or report page.
async function setRange(page, from, to) {
  const setDate = async (id, date) => {
    await page.selectOption(`#${id}_Year`, String(date.getFullYear()));
    await page.selectOption(`#${id}_Month`, String(date.getMonth() + 1));
    await page.selectOption(`#${id}_Day`, String(date.getDate()));
  };
  await setDate('StartDate', from);
  await page.fill('#StartTime', '0:00:00');
  await setDate('StopDate', to);
  await page.fill('#StopTime', '23:59:59');
}

async function logQuery(page, from, to) {
  await setRange(page, from, to);
  await act(page, () => page.click('#ButQuery'));
  // The rows past the first packet come at a poll.
  await page.waitForSelector('#WorkProgress[hidden]', { state: 'attached' });
}

// The columns (of those named; null: all) with a cell whose text is cut,
// each with its first such text and the cell's width.
async function cutCells(page, titles) {
  return page.evaluate((titles) => {
    const table = document.querySelector('#WebDBGrid table');
    const heads = Array.from(table.querySelectorAll('thead th')).map((th) => th.textContent.replace(/ [▲▼]$/, '').trim());
    const out = {};
    for (const tr of table.querySelectorAll('tbody tr.vl-row')) {
      Array.from(tr.children).forEach((td, i) => {
        const title = heads[i] || `#${i}`;
        // A bracketed marker ("[UserTempGroupName]") is no value of the column.
        if ((titles === null || titles.includes(title)) && td.scrollWidth > td.clientWidth && !out[title] &&
            !/^\[\w+\]$/.test(td.textContent)) {
          out[title] = `${td.textContent} in ${td.clientWidth}px`;
        }
      });
    }
    return Object.entries(out).map(([title, cut]) => `${title}: ${cut}`);
  }, titles);
}

test('at 1440 px the print log shows its columns in order up to the cost, no cell cuts a value of its column\'s format; a cut text shows whole on hover', async () => {
  const page = await stack.loggedIn(1440, 900);
  // Each page's cut cells; every page is looked at before the verdict.
  const cuts = {};
  await open(page, '日志', '打印日志');
  await logQuery(page, FIRST, LAST);
  await page.selectOption('#ComboBoxLogNum', '30');
  await act(page, () => page.click('#ButQuery'));
  await shot(page, 'printlog-1440');
  // Names of printers, ports, computers and document types may be cut
  // (whole on hover); the rest shows whole.
  cuts.printLog = await cutCells(page, ['用户名', '组名', 'IP', '打印时间',
    '结果', '页数', '份数', '费用(￥)', '纸张', '色彩', '方向', '单双面']);
  // In their order, and the pages, copies and cost in view without scrolling.
  const heads = await page.evaluate(() => {
    const grid = document.getElementById('WebDBGrid');
    const right = grid.getBoundingClientRect().left + grid.clientLeft + grid.clientWidth;
    return Array.from(grid.querySelectorAll('thead th')).slice(3).map((th) =>
      [th.textContent.trim(), th.getBoundingClientRect().right <= right]);
  });
  assert.deepEqual(heads.map(([title]) => title), ['用户名', '组名', '打印机名', '打印端口', '主机名', 'IP',
    '打印时间', '文档', '内容', '结果', '文档类型', '页数', '份数', '费用(￥)', '纸张', '色彩', '方向', '单双面']);
  const hidden = heads.slice(0, heads.findIndex(([title]) => title === '费用(￥)') + 1)
    .filter(([, shown]) => !shown).map(([title]) => title);
  assert.deepEqual(hidden, []);

  await open(page, '打印机', '所有打印机');
  await shot(page, 'printers-1440');
  cuts.printers = await cutCells(page, null);

  await open(page, '报表', '打印机合计');
  await page.selectOption('#CombDataDisp', 'Fee');
  await setRange(page, FIRST, LAST);
  await act(page, () => page.click('#ButSubmit'));
  await page.waitForSelector('#WorkProgress[hidden]', { state: 'attached' });
  await shot(page, 'report-printers-1440');
  cuts.printerTotals = await cutCells(page, null);

  await open(page, '报表', '交叉表分析');
  await page.selectOption('#CombCountScope', 'Week');
  await setRange(page, FIRST, LAST);
  await act(page, () => page.click('#ButSubmit'));
  await page.waitForSelector('#WorkProgress[hidden]', { state: 'attached' });
  await shot(page, 'report-cross-week-1440');
  cuts.weeks = await cutCells(page, null);
  const numbers = await page.locator('#WebDBGrid tbody td.vl-col-no').allInnerTexts();
  assert.ok(numbers.includes('15'), numbers.join(','));
  assert.deepEqual(cuts, { printLog: [], printers: [], printerTotals: [], weeks: [] });

  // The long document's name is cut; hovering shows it whole, a whole one has no title.
  await open(page, '日志', '打印日志');
  const day = new Date(FIRST.getTime() + 10 * DAY);
  await logQuery(page, day, day);
  const doc = page.locator('#WebDBGrid td', { hasText: LONG_DOCUMENT });
  assert.equal(await doc.getAttribute('title'), LONG_DOCUMENT);
  await doc.hover();
  const whole = page.locator('#WebDBGrid td', { hasText: 'meeting notes.txt' });
  assert.ok(await whole.count() > 0);
  assert.equal(await whole.first().getAttribute('title'), null);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('at 390 px a list scrolls sideways instead of cutting its cells', async () => {
  const page = await stack.loggedIn(1024, 800);
  await open(page, '日志', '打印日志');
  await logQuery(page, FIRST, LAST);
  await resize(page, 390, 800);
  await shot(page, 'printlog-390');
  const [tableWidth, gridWidth] = await page.evaluate(() => [
    document.querySelector('#WebDBGrid table').offsetWidth, document.getElementById('WebDBGrid').clientWidth]);
  assert.ok(tableWidth > gridWidth, `table ${tableWidth}, grid ${gridWidth}`);
  assert.deepEqual(await cutCells(page, ['打印时间', '页数', '份数', '色彩']), []);
  // The grid scrolls to its last column.
  await page.locator('#WebDBGrid').evaluate((g) => { g.scrollLeft = g.scrollWidth; });
  const last = await page.locator('#WebDBGrid thead th').last().boundingBox();
  assert.ok(last.x + last.width <= 390 + 1, JSON.stringify(last));
  await page.context().close();
});

test('删除全部 on a result past [Web] MaxRows deletes all of it and nothing else', async () => {
  const count = () => Number(sqlite('SELECT COUNT(*) FROM PrintLogs;'));
  const before = count();
  const page = await stack.loggedIn(1440, 900);
  await open(page, '日志', '打印日志');
  await logQuery(page, DELETE_FROM, DELETE_TO);
  // The page holds MaxRows of the 100 jobs and says so.
  assert.match(await page.locator('#LabelCut').innerText(), new RegExp(`只显示了前 ${MAX_ROWS} 行`));
  await act(page, () => page.click('#ButDelAll'));
  assert.deepEqual(page.alerts.splice(0), ['您确定要删除吗？']);
  await waitFor('the delete to end', async () => !(await page.locator('#WorkProgress').isVisible()));
  assert.equal(await page.locator('#WebDBGrid tbody tr.vl-row').count(), 0);
  assert.equal(count(), before - 100);
  // The page says how many rows went, and no longer that the result was cut.
  assert.deepEqual(page.alerts.splice(0), ['已删除 100 行。']);
  assert.equal(await page.locator('#LabelCut').isVisible(), false);
  await logQuery(page, DELETE_FROM, DELETE_TO);
  assert.equal(await page.locator('#WebDBGrid tbody tr.vl-row').count(), 0);
  assert.equal(await page.locator('#LabelCut').isVisible(), false);
  // The next day's jobs stay.
  const next = new Date(DELETE_TO.getTime() + DAY);
  await logQuery(page, next, next);
  assert.ok(await page.locator('#WebDBGrid tbody tr.vl-row').count() > 0);
  assert.deepEqual(page.alerts, []);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('删除全部 of a cut result keeps the jobs printed after its query', async () => {
  // Yesterday and today: the agents' jobs of the fixture and 45 more of the
  // last 45 minutes, past MaxRows.
  const yesterday = new Date(now.getTime() - DAY);
  const from = `${stamp(yesterday).slice(0, 10)} 00:00:00`;
  const inRange = (what) => sqlite(`SELECT ${what} FROM PrintLogs WHERE SubmitTime >= '${from}' ORDER BY JobID;`);
  const lines = [];
  for (let i = 0; i < 45; ++i) {
    const at = new Date(Date.now() - (i + 1) * 60 * 1000);
    lines.push(`INSERT INTO PrintLogs (JobID, PrinterName, UserName, Document, TotalPages, Copies, SubmitTime, ResultCode) VALUES ('EARLIER${String(i).padStart(25, '0')}', 'HP LaserJet Pro M404dn', 'lina', 'draft.docx', 1, 1, '${stamp(at)}', 'SUCCESS');`);
  }
  sqlite(lines.join('\n'));
  const total = Number(sqlite('SELECT COUNT(*) FROM PrintLogs;'));
  const queried = Number(inRange('COUNT(*)'));
  assert.ok(queried > MAX_ROWS, `${queried} rows`);

  const page = await stack.loggedIn(1440, 900);
  await open(page, '日志', '打印日志');
  await logQuery(page, yesterday, new Date());
  assert.equal(await page.locator('#LabelCut').isVisible(), true);
  // A job printed after the query, within its range.
  stack.agent('job', '--job-user', 'latecomer', '--printer', PRINTERS[0], '--port', 'IP_192.168.10.100');
  const late = inRange("JobID || ' ' || UserName").split('\n').filter((r) => r.endsWith(' latecomer'));
  assert.equal(late.length, 1);

  await act(page, () => page.click('#ButDelAll'));
  assert.deepEqual(page.alerts.splice(0), ['您确定要删除吗？']);
  await waitFor('the delete to end', async () => !(await page.locator('#WorkProgress').isVisible()));
  assert.deepEqual(page.alerts.splice(0), [`已删除 ${queried} 行。`]);
  assert.equal(await page.locator('#LabelCut').isVisible(), false);
  // The query's rows went; the job printed since stays, as does every other day.
  assert.deepEqual(inRange("JobID || ' ' || UserName").split('\n'), late);
  assert.equal(Number(sqlite('SELECT COUNT(*) FROM PrintLogs;')), total + 1 - queried);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
