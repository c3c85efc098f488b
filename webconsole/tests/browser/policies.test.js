// The printer and user policy pages in a real browser: every tab set,
// saved and read again in a new session; inherit; group pages; what the
// agents see.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { Stack, BUILD, act, open } = require('./harness');

let stack;

const agent = (...args) => stack.agent(...args);

const loggedIn = () => stack.loggedIn(1440, 1000);

// The policy page of a list row, found by its shown name, in a new session.
async function policyOf(panel, entry, name) {
  const page = await loggedIn();
  await open(page, panel, entry);
  const row = page.locator('#WebDBGrid tbody tr.vl-row', { hasText: name });
  await act(page, () => row.locator('a.vl-gridlink').first().click());
  return page;
}

// The printer page's tabs, in order, as the strip shows them.
const PRINTER_TABS = ['基本信息', '监测端口', '计费', '页眉与文字水印', '图像水印', '省墨',
  '限制用户', '限制打印时间', '限制文档类型'];
const shownTabs = async (page) =>
  (await page.locator('.vl-tab').allTextContents()).map((t) => t.replace(/^\u00A0|\u00A0$/g, ''));

async function tab(page, title) {
  await act(page, () => page.click(`.vl-tab:text-is("\u00A0${title}\u00A0")`));
}

async function save(page, button) {
  await act(page, () => page.click('#' + button));
  return page.alerts.pop();
}

// Paper and document types, as the settings pages would leave them.
function referenceTypes() {
  const script = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executemany("INSERT INTO PaperTypes (PaperTypeID, PaperTypeName, PaperTypeCode, PaperWidth, PaperHeight, GrayFee, ColorFee) VALUES (?,?,?,?,?,0.2,0.5)",
  [("PT-A4", "A4", "9", 210, 297), ("PT-A3", "A3", "8", 297, 420), ("PT-B5", "B5", "13", 176, 250)])
db.executemany("INSERT INTO FileTypes (FileTypeID, FileTypeName, FileTypeDesc) VALUES (?,?,?)",
  [("FT-DOC", "doc", "Word"), ("FT-XLS", "xls", "Excel"), ("FT-X", "<b>exe</b>", "程序")])
db.commit()`;
  const r = spawnSync('python3', ['-c', script, path.join(stack.serverHome, 'vellumark.db')], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('fixture failed: ' + r.stderr);
}

before(async () => {
  stack = await new Stack().start();
  referenceTypes();
  agent('job', '--printer', 'HP 1000', '--port', 'IP_10.1.1.9', '--job-user', '张三');
  agent('job', '--printer', 'Canon <b>x</b>', '--port', 'IP_10.1.1.8', '--job-user', '李四');
  agent('job', '--printer', 'HP 1000', '--port', 'IP_10.1.1.9', '--job-user', '<img src=x onerror=alert(1)>');
});

after(async () => { if (stack) await stack.stop(); });

test('a printer page shows its nine tabs in order, inherit boxes ticked', async () => {
  const page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await page.waitForSelector('#PrinterSetupForm');
  assert.equal(await page.locator('#LabelDispPrinterName').innerText(), 'HP 1000');
  const tabs = await page.locator('.vl-tab').allTextContents();
  assert.deepEqual(tabs, PRINTER_TABS.map((t) => `\u00A0${t}\u00A0`));
  assert.ok(!(await page.content()).includes('&amp;nbsp'));
  assert.ok(await page.locator('#CheckBoxInheritBaseInfo').isChecked());
  assert.ok(await page.locator('#CheckBoxIsMonitorPrinter').isDisabled());
  await stack.screenshot(page, 'policy-printer');
  assert.deepEqual(page.errors, []);
});

test('基本信息: own flags saved and shown again; inherit deletes them', async () => {
  let page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await act(page, () => page.click('#CheckBoxInheritBaseInfo'));
  assert.ok(await page.locator('#CheckBoxIsMonitorPrinter').isEnabled());
  await page.locator('#CheckBoxIsMonitorPrinter').uncheck();
  assert.equal(await save(page, 'ButSaveBaseInfo'), '更新成功');

  page = await policyOf('打印机', '所有打印机', 'HP 1000');
  assert.equal(await page.locator('#CheckBoxInheritBaseInfo').isChecked(), false);
  assert.equal(await page.locator('#CheckBoxIsMonitorPrinter').isChecked(), false);
  assert.equal(await page.locator('#CheckBoxIsCapture').isChecked(), true);
  await act(page, () => page.click('#CheckBoxInheritBaseInfo'));
  assert.equal(await save(page, 'ButSaveBaseInfo'), '更新成功');

  page = await policyOf('打印机', '所有打印机', 'HP 1000');
  assert.equal(await page.locator('#CheckBoxInheritBaseInfo').isChecked(), true);
  assert.equal(await page.locator('#CheckBoxIsMonitorPrinter').isChecked(), true);
});

test('限制打印时间: blocked hours applied, saved and drawn again', async () => {
  let page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '限制打印时间');
  assert.ok(await page.locator('#ComboBoxTimeType').isDisabled());
  await act(page, () => page.click('#CheckBoxInheritTime'));
  const apply = async (type, day, start, stop) => {
    await page.selectOption('#ComboBoxTimeType', { label: type });
    await page.selectOption('#ComboBoxTimeWeek', { label: day });
    await page.selectOption('#ComboBoxTimeStart', start);
    await page.selectOption('#ComboBoxTimeStop', stop);
    await act(page, () => page.click('#ButTimeApp'));
  };
  await apply('拒绝', '星期一', '8', '9');
  await apply('拒绝', '星期日', '23', '23');
  await apply('拒绝', '星期三', '20', '5');  // stop before start: nothing
  const blocked = async () => (await page.locator('#IWGridTime td.vl-blocked').evaluateAll(
    (cells) => cells.map((c) => c.dataset.day + '-' + c.dataset.hour)));
  assert.deepEqual(await blocked(), ['1-8', '1-9', '7-23']);
  await stack.screenshot(page, 'policy-time');
  assert.equal(await save(page, 'ButTimeSave'), '更新成功');

  page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '限制打印时间');
  assert.deepEqual(await blocked(), ['1-8', '1-9', '7-23']);
  const colour = (d, h) => page.locator(`#IWGridTime td[data-day="${d}"][data-hour="${h}"]`)
    .evaluate((c) => getComputedStyle(c).backgroundColor);
  assert.equal(await colour(1, 8), 'rgb(192, 192, 192)');
  assert.equal(await colour(1, 7), 'rgb(0, 0, 255)');
});

test('计费: prices saved as typed, shown with three decimals; a bad price sends nothing', async () => {
  let page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '计费');
  assert.ok(await page.locator('#RadioSimpleFee').isDisabled());
  await act(page, () => page.click('#CheckBoxInheritFee'));
  assert.equal(await page.inputValue('#EditSimpleGrayFee'), '0.2');
  assert.equal(await page.inputValue('#EditSimpleColorFee'), '0.5');
  await page.fill('#EditSimpleGrayFee', '0.15');
  await page.fill('#EditSimpleColorFee', ' 0.6 ');
  assert.equal(await save(page, 'ButSaveFee'), '更新成功');

  page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '计费');
  assert.equal(await page.inputValue('#EditSimpleGrayFee'), '0.150');
  assert.equal(await page.inputValue('#EditSimpleColorFee'), '0.600');
  // The price inputs keep digits and one full stop as they are typed.
  for (const [typed, kept] of [['1.2.3', '1.23'], ['-1', '1'], ['1e3', '13'], ['0,5', '05']]) {
    await page.fill('#EditSimpleGrayFee', '');
    await page.type('#EditSimpleGrayFee', typed);
    assert.equal(await page.inputValue('#EditSimpleGrayFee'), kept, typed);
  }
  await page.fill('#EditSimpleGrayFee', '');
  await act(page, () => page.click('#ButSaveFee'));
  assert.equal(page.alerts.pop(), '简单计费 灰色单价：请输入有效的数字');
  await act(page, () => page.click('#RadioAreaFee'));
  assert.equal(await page.inputValue('#EditSimpleGrayFee'), '');
  assert.equal(await page.inputValue('#EditAreaGrayFee'), '0.2');
  assert.ok(await page.locator('#EditSimpleGrayFee').isDisabled());

  page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '计费');
  assert.equal(await page.inputValue('#EditSimpleGrayFee'), '0.150');
});

test('限制文档类型: limits and refused kinds saved and shown again', async () => {
  let page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '限制文档类型');
  assert.ok(await page.locator('#EditFileTypeLimitPage').isDisabled());
  await act(page, () => page.click('#CheckBoxInheritFileType'));
  await page.fill('#EditFileTypeLimitPage', '50');
  await page.fill('#EditFileTypeLimitFee', '12.5');
  await page.fill('#EditFileTypeLimitDocuName', '机密;<secret>');
  await page.selectOption('#CombFileTypeLimitColor', { label: '彩色' });
  await page.selectOption('#CombFileTypeLimitDuplex', { label: '单面' });
  await page.check('#RadioAllFileTypeDeny');
  await stack.screenshot(page, 'policy-filetype');
  assert.equal(await save(page, 'ButFileTypeSave'), '更新成功');

  page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '限制文档类型');
  assert.equal(await page.inputValue('#EditFileTypeLimitPage'), '50');
  assert.equal(await page.inputValue('#EditFileTypeLimitFee'), '12.5');
  assert.equal(await page.inputValue('#EditFileTypeLimitDocuName'), '机密;<secret>');
  assert.equal(await page.locator('#CombFileTypeLimitColor option:checked').innerText(), '彩色');
  assert.equal(await page.locator('#CombFileTypeLimitOrientation option:checked').innerText(), '无');
  assert.equal(await page.locator('#CombFileTypeLimitDuplex option:checked').innerText(), '单面');
  assert.ok(await page.locator('#RadioAllFileTypeDeny').isChecked());
  await page.fill('#EditFileTypeLimitPage', '1.2.3');
  await act(page, () => page.click('#ButFileTypeSave'));
  assert.equal(page.alerts.pop(), '页数不得超过：请输入有效的数字');
});

test('配额: a user quota saved and shown again; an empty quota sends nothing', async () => {
  let page = await policyOf('用户', '所有用户', '张三');
  await page.waitForSelector('#UserSetupForm');
  const tabs = await page.locator('.vl-tab').allTextContents();
  assert.deepEqual(tabs, ['基本信息', '限制打印机', '限制打印时间', '限制文档类型', '配额']
    .map((t) => `\u00A0${t}\u00A0`));
  await tab(page, '配额');
  assert.ok(await page.locator('#EditQuota').isDisabled());
  await act(page, () => page.click('#CheckBoxInheritQuota'));
  await page.fill('#EditQuota', '');
  await act(page, () => page.click('#ButQuotaSave'));
  assert.equal(page.alerts.pop(), '用户配额：请输入有效的数字');
  await page.fill('#EditQuota', '250');
  await page.check('#RadioGroupConfigQuota input[value="M"]');
  await stack.screenshot(page, 'policy-quota');
  assert.equal(await save(page, 'ButQuotaSave'), '更新成功');

  page = await policyOf('用户', '所有用户', '张三');
  await tab(page, '配额');
  assert.equal(await page.inputValue('#EditQuota'), '250');
  assert.equal(await page.locator('#RadioGroupConfigQuota input:checked').getAttribute('value'), 'M');
  assert.equal(await page.locator('#RadioGroupConfigQuota input:checked + label').innerText(), '月');
});

test('配额 of an inheriting user shows, greyed, the quota that governs him', async () => {
  const shown = async () => {
    const page = await policyOf('用户', '所有用户', '李四');
    await tab(page, '配额');
    assert.ok(await page.locator('#CheckBoxInheritQuota').isChecked());
    assert.ok(await page.locator('#EditQuota').isDisabled());
    assert.ok(await page.locator('#RadioGroupConfigQuota input:checked').isDisabled());
    return [page, await page.inputValue('#EditQuota'),
      await page.locator('#RadioGroupConfigQuota input:checked + label').innerText()];
  };
  // His group has no quota either: the default governs.
  let [page, value, type] = await shown();
  assert.deepEqual([value, type], ['100', '无限制']);

  const group = await policyOf('用户', '用户组', '用户临时组');
  await tab(group, '配额');
  await group.fill('#EditQuota', '80');
  await group.check('#RadioGroupConfigQuota input[value="W"]');
  assert.equal(await save(group, 'ButQuotaSave'), '更新成功');

  [page, value, type] = await shown();
  assert.deepEqual([value, type], ['80', '周']);
  await stack.screenshot(page, 'policy-quota-inherited');
  // Unticked, the group's quota is where his own starts.
  await act(page, () => page.click('#CheckBoxInheritQuota'));
  assert.ok(await page.locator('#EditQuota').isEnabled());
  assert.equal(await page.inputValue('#EditQuota'), '80');
});

test('a group page: no 监测端口, no inherit boxes, no prompt; the temporary group by name', async () => {
  const page = await policyOf('打印机', '打印机组', '打印机临时组');
  await page.waitForSelector('#PrinterSetupForm');
  assert.equal(await page.locator('#LabelDispPrinterName').innerText(), '打印机临时组');
  // Every tab of a printer's page but 监测端口, by name.
  assert.deepEqual(await shownTabs(page), PRINTER_TABS.filter((t) => t !== '监测端口'));
  assert.equal(await page.locator('.vl-inherit').count(), 0);
  assert.equal(await page.locator('#MemoPrompt').count(), 0);
  await tab(page, '计费');
  assert.equal(await page.inputValue('#EditSimpleGrayFee'), '0.2');
  assert.equal(await save(page, 'ButSaveFee'), '更新成功');
});

test('hostile names show as text', async () => {
  const page = await policyOf('打印机', '所有打印机', 'Canon <b>x</b>');
  assert.equal(await page.locator('#LabelDispPrinterName').innerText(), 'Canon <b>x</b>');
  assert.equal(await page.locator('#LabelDispPrinterName b').count(), 0);
});

const crc = () => JSON.parse(agent('crc'));

test('页眉与文字水印: a mark with placeholders posted at once; the agents see it', async () => {
  const before = crc();
  let page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '页眉与文字水印');
  assert.equal(await page.locator('#DBNavigatorPageMark').count(), 0);  // inherit ticked
  await act(page, () => page.click('#CheckBoxInheritPageMark'));
  await act(page, () => page.click('#DBNavigatorPageMark_insert'));
  for (const [id, v] of [['X', '10'], ['Y', ''], ['Transparent', '40'], ['FontSize', '5'], ['Angle', '0']]) {
    await page.fill('#DBEdtPageMark' + id, v);
  }
  await page.fill('#DBEdtPageMarkText', '机密 ');
  await act(page, () => page.selectOption('#ListboxDispPageMark', { label: '用户' }));
  await act(page, () => page.selectOption('#ListboxDispPageMark', { label: '打印时间' }));
  assert.equal(await page.inputValue('#DBEdtPageMarkText'), '机密 用户:[User]打印时间:[Submit Time]');
  await act(page, () => page.click('#DBNavigatorPageMark_post'));
  assert.equal(page.alerts.pop(), '纵坐标-Y：不能为空');
  assert.ok(await page.locator('#DBEdtPageMarkX').isEnabled());  // still in edit mode
  await page.fill('#DBEdtPageMarkY', '20');
  await stack.screenshot(page, 'policy-pagemark');
  await act(page, () => page.click('#DBNavigatorPageMark_post'));
  assert.deepEqual(page.alerts, []);
  assert.notEqual(crc().CRC32_PageMark, before.CRC32_PageMark);

  page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '页眉与文字水印');
  assert.equal(await page.locator('#CheckBoxInheritPageMark').isChecked(), false);
  assert.equal(await page.inputValue('#DBEdtPageMarkText'), '机密 用户:[User]打印时间:[Submit Time]');
  assert.equal(await page.inputValue('#DBEdtPageMarkY'), '20');
  // Inherit deletes this printer's marks only.
  await act(page, () => page.click('#CheckBoxInheritPageMark'));
  assert.equal(await save(page, 'ButSavePageMark'), '更新成功');
  assert.equal(crc().CRC32_PageMark, before.CRC32_PageMark);
});

test('页眉与文字水印: 取消 leaves a refused row, dropping a new one and restoring an edited one', async () => {
  const before = crc();
  const page = await policyOf('打印机', '所有打印机', 'Canon <b>x</b>');
  await tab(page, '页眉与文字水印');
  await act(page, () => page.click('#CheckBoxInheritPageMark'));
  const fill = async (values) => {
    for (const [id, v] of Object.entries(values)) await page.fill('#DBEdtPageMark' + id, v);
  };
  const shown = async () => Promise.all(['X', 'Y', 'Text'].map((id) => page.inputValue('#DBEdtPageMark' + id)));
  const editing = () => page.locator('#DBEdtPageMarkX').isEnabled();
  const cancel = () => act(page, () => page.click('#DBNavigatorPageMark_cancel'));
  const post = () => act(page, () => page.click('#DBNavigatorPageMark_post'));
  assert.equal(await page.locator('#DBNavigatorPageMark_cancel').innerText(), '取消');
  assert.ok(await page.locator('#DBNavigatorPageMark_cancel').isDisabled());  // nothing in edit

  // A new row refused: 取消 drops it, nothing was stored.
  await act(page, () => page.click('#DBNavigatorPageMark_insert'));
  await fill({ X: '1', Y: '', Transparent: '10', FontSize: '5', Angle: '0', Text: '草稿' });
  await post();
  assert.equal(page.alerts.pop(), '纵坐标-Y：不能为空');
  await cancel();
  assert.equal(await editing(), false);
  assert.deepEqual(await shown(), ['', '', '']);
  assert.equal(await page.locator('#ListboxDispPageMark').count(), 0);
  assert.equal(crc().CRC32_PageMark, before.CRC32_PageMark);

  // A stored row edited and refused: 取消 shows its stored values again.
  await act(page, () => page.click('#DBNavigatorPageMark_insert'));
  await fill({ X: '3', Y: '4', Transparent: '10', FontSize: '5', Angle: '0', Text: '内部' });
  await post();
  assert.deepEqual(page.alerts, []);
  await act(page, () => page.click('#DBNavigatorPageMark_edit'));
  await fill({ X: '9', Y: '' });
  await post();
  assert.equal(page.alerts.pop(), '纵坐标-Y：不能为空');
  assert.equal(await editing(), true);
  await cancel();
  assert.equal(await editing(), false);
  assert.deepEqual(await shown(), ['3', '4', '内部']);
  assert.deepEqual(page.alerts, []);
});

test('省墨: the first edit makes the row with 20; the preview shows the sample at alpha 204', async () => {
  let page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '省墨');
  await act(page, () => page.click('#CheckBoxInheritInkSave'));
  await act(page, () => page.click('#DBNavigatorInkSave_edit'));
  assert.equal(await page.inputValue('#SpinEditInkSaveValue'), '20');
  await act(page, () => page.click('#DBNavigatorInkSave_post'));
  await stack.screenshot(page, 'policy-inksave');
  await page.waitForSelector('#ImageInkSaveDemo[src^="blob:"]');
  const pixel = await page.locator('#ImageInkSaveDemo').evaluate(async (img) => {
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth; c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return Array.from(g.getImageData(10, 10, 1, 1).data);
  });
  assert.deepEqual(pixel.slice(0, 3).map((v) => Math.round(v / 2)), [26, 26, 128]);  // 51, 51, 255

  page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '省墨');
  assert.equal(await page.inputValue('#SpinEditInkSaveValue'), '20');
  assert.ok(await page.locator('#SpinEditInkSaveValue').isDisabled());
});

test('限制用户: users picked from every user not listed, saved and listed again', async () => {
  let page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '限制用户');
  assert.equal(await page.locator('#ButUserAdd').count(), 0);  // inherit ticked
  await act(page, () => page.click('#CheckBoxInheritUser'));
  await act(page, () => page.click('#ButUserAdd'));
  const pickRows = page.locator('#WebDBGridDispAllUser tbody tr.vl-row');
  const names = async (grid) => page.locator(`#${grid} tbody tr.vl-row`).evaluateAll(
    (rows) => rows.map((r) => r.querySelectorAll('td')[3].textContent));
  assert.deepEqual((await names('WebDBGridDispAllUser')).sort(), ['<img src=x onerror=alert(1)>', '张三', '李四'].sort());
  await act(page, () => pickRows.filter({ hasText: '李四' }).locator('input[type=checkbox]').click());
  await act(page, () => pickRows.filter({ hasText: '<img' }).locator('input[type=checkbox]').click());
  await act(page, () => page.click('#ButRegionUserAdd'));
  assert.deepEqual((await names('WebDBGridExceptUserList')).sort(), ['<img src=x onerror=alert(1)>', '李四'].sort());
  // The pick list no longer offers them.
  await act(page, () => page.click('#ButUserAdd'));
  assert.deepEqual(await names('WebDBGridDispAllUser'), ['张三']);
  await act(page, () => page.click('#ButRegionUserCancel'));
  await page.check('#RadioAllUserDeny');
  await stack.screenshot(page, 'policy-users');
  assert.equal(await save(page, 'ButUserSave'), '更新成功');

  page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '限制用户');
  assert.ok(await page.locator('#RadioAllUserDeny').isChecked());
  assert.deepEqual((await names('WebDBGridExceptUserList')).sort(), ['<img src=x onerror=alert(1)>', '李四'].sort());
  // 删除 takes exactly the ticked row.
  const listRows = page.locator('#WebDBGridExceptUserList tbody tr.vl-row');
  await act(page, () => listRows.filter({ hasText: '李四' }).locator('input[type=checkbox]').click());
  await act(page, () => page.click('#ButUserDelete'));
  assert.deepEqual(await names('WebDBGridExceptUserList'), ['<img src=x onerror=alert(1)>']);
  assert.equal(await save(page, 'ButUserSave'), '更新成功');
  assert.deepEqual(page.errors, []);

  page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '限制用户');
  assert.deepEqual(await names('WebDBGridExceptUserList'), ['<img src=x onerror=alert(1)>']);
  // Inherit deletes this printer's list only.
  await act(page, () => page.click('#CheckBoxInheritUser'));
  assert.equal(await save(page, 'ButUserSave'), '更新成功');
  page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '限制用户');
  assert.ok(await page.locator('#CheckBoxInheritUser').isChecked());
});

test('监测端口: a port added in the grid reaches the server at once; a delete asks first', async () => {
  const before = crc();
  let page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '监测端口');
  const numbers = page.locator('#DBGridMonitorPort .vl-col-no');
  assert.ok(await numbers.count() > 0);
  await act(page, () => page.click('#DBNavigatorMonitorPort_insert'));
  // From the first insert on, no row numbers (nor their links) while the page lives.
  assert.equal(await numbers.count(), 0);
  await act(page, () => page.click('#DBGridMonitorPort tr.vl-editing button[title=保存]'));
  assert.equal(page.alerts.pop(), '端口名称：不能为空');
  await page.fill('#DBGridMonitorPort_PortName', 'PrintServer&LPT1:');
  await act(page, () => page.click('#DBGridMonitorPort tr.vl-editing button[title=保存]'));
  assert.deepEqual(page.alerts, []);
  const after = crc();
  assert.notEqual(after.CRC32_MonitorPort, before.CRC32_MonitorPort);
  const rows = page.locator('#DBGridMonitorPort tbody tr.vl-row');
  const mine = rows.filter({ hasText: 'PrintServer&LPT1:' });
  assert.equal(await mine.count(), 1);
  assert.equal(await numbers.count(), 0);
  assert.equal(await page.locator('#DBGridMonitorPort a.vl-gridlink').count(), 0);
  // "增加" while a port is typed sends it first.
  await act(page, () => page.click('#DBNavigatorMonitorPort_insert'));
  await page.fill('#DBGridMonitorPort_PortName', '192.168.1.1&LPT1:');
  await act(page, () => page.click('#DBNavigatorMonitorPort_insert'));
  assert.deepEqual(page.alerts, []);
  assert.equal(await rows.filter({ hasText: '192.168.1.1&LPT1:' }).count(), 1);
  assert.equal(await page.locator('#DBGridMonitorPort tr.vl-editing').count(), 1);
  await stack.screenshot(page, 'policy-monitorport');
  await act(page, () => page.click('#DBGridMonitorPort tr.vl-editing button[title=取消]'));
  // The port posted last is the current row: "删除" takes it.
  assert.ok((await page.locator('#DBGridMonitorPort tr.vl-current').innerText()).includes('192.168.1.1&LPT1:'));
  await act(page, () => page.click('#DBNavigatorMonitorPort_delete'));
  assert.equal(page.alerts.pop(), '是否要删除当前记录?');
  assert.equal(await rows.filter({ hasText: '192.168.1.1&LPT1:' }).count(), 0);
  assert.equal(await numbers.count(), 0);

  // A new page shows them again; a click on a row's number makes it current.
  page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '监测端口');
  const again = page.locator('#DBGridMonitorPort tbody tr.vl-row');
  const port = again.filter({ hasText: 'PrintServer&LPT1:' });
  const others = await again.count() - 1;
  await act(page, () => port.locator('a.vl-gridlink').click());  // the current row
  await act(page, () => page.click('#DBNavigatorMonitorPort_delete'));
  assert.equal(page.alerts.pop(), '是否要删除当前记录?');
  assert.equal(await port.count(), 0);
  assert.equal(await again.count(), others);
  assert.equal(crc().CRC32_MonitorPort, before.CRC32_MonitorPort);
});

test('计费 advanced: every paper type priced; a row still in edit mode is saved too', async () => {
  let page = await policyOf('打印机', '所有打印机', 'Canon <b>x</b>');
  await tab(page, '计费');
  await act(page, () => page.click('#CheckBoxInheritFee'));
  await act(page, () => page.click('#RadioAdvFee'));
  const rows = page.locator('#DBGridAdvFee tbody tr.vl-row');
  const count = await rows.count();
  assert.ok(count > 0);
  assert.ok((await rows.first().innerText()).includes('0.200'));
  await act(page, () => rows.first().locator('button[title=编辑]').click());
  await page.fill('#DBGridAdvFee_GrayFee', '0.15');
  await page.fill('#DBGridAdvFee_ColorFee', '0.12345');
  await stack.screenshot(page, 'policy-fee-adv');
  assert.equal(await save(page, 'ButSaveFee'), '更新成功');

  page = await policyOf('打印机', '所有打印机', 'Canon <b>x</b>');
  await tab(page, '计费');
  assert.ok(await page.locator('#RadioAdvFee').isChecked());
  assert.equal(await rows.count(), count);
  const texts = (await rows.allInnerTexts()).join('\n');
  assert.ok(texts.includes('0.150') && texts.includes('0.12345'), texts);
});

test('图像水印: a JPEG uploaded from the browser is shown from memory; others are refused', async () => {
  const before = crc();
  let page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '图像水印');
  await act(page, () => page.click('#CheckBoxInheritWaterMark'));
  // A JPEG made by the browser's own canvas.
  const jpeg = Buffer.from(await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 80; c.height = 40;
    const g = c.getContext('2d');
    g.fillStyle = '#c00'; g.fillRect(0, 0, 80, 40);
    return c.toDataURL('image/jpeg', 0.9).split(',')[1];
  }), 'base64');
  // One new row; a refused file leaves it in edit mode for the next try.
  await act(page, () => page.click('#DBNavigatorWaterMark_insert'));
  for (const [id, v] of [['X', '5'], ['Y', '6'], ['Transparent', '30']]) await page.fill('#DBEdtWaterMark' + id, v);
  const post = async (file) => {
    await page.setInputFiles('#IWFilePickerWaterMark', file);
    await act(page, () => page.click('#DBNavigatorWaterMark_post'));
  };
  await post({ name: 'mark.jpg', mimeType: 'image/jpeg', buffer: Buffer.from('\x89PNG\r\n\x1a\n not a jpeg') });
  assert.equal(page.alerts.pop(), '必须是JPG文件且不大于100KB');
  await post({ name: 'big.jpg', mimeType: 'image/jpeg', buffer: Buffer.concat([jpeg, Buffer.alloc(100000)]) });
  assert.deepEqual(page.alerts.splice(0), ['必须是JPG文件且不大于100KB', '必须是JPG文件且不大于100KB']);
  // An A4 page at 300 dpi: small in bytes, too many pixels; the alert says which limit.
  const a4 = Buffer.from(await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 2480; c.height = 3508;
    const g = c.getContext('2d');
    g.fillStyle = '#fff'; g.fillRect(0, 0, c.width, c.height);
    g.fillStyle = '#000'; g.font = '200px sans-serif'; g.fillText('A4', 200, 400);
    return c.toDataURL('image/jpeg', 0.8).split(',')[1];
  }), 'base64');
  assert.ok(a4.length < 100000, String(a4.length));
  await post({ name: 'a4.jpg', mimeType: 'image/jpeg', buffer: a4 });
  assert.deepEqual(page.alerts.splice(0), ['图像文件：图像不能超过 4000000 像素（宽和高都不超过 10000 像素），' +
    '这张是 2480 × 3508 = 8699840 像素。']);
  await post({ name: '水印.jpg', mimeType: 'image/jpeg', buffer: jpeg });
  assert.deepEqual(page.alerts, []);
  assert.notEqual(crc().CRC32_WaterMark, before.CRC32_WaterMark);
  await page.waitForSelector('#DBImageWaterMark[src^="blob:"]');
  const shown = await page.locator('#DBImageWaterMark').evaluate(async (img) => {
    await img.decode();
    return [img.naturalWidth, img.naturalHeight];
  });
  assert.deepEqual(shown, [80, 40]);
  await stack.screenshot(page, 'policy-watermark');

  page = await policyOf('打印机', '所有打印机', 'HP 1000');
  await tab(page, '图像水印');
  const src = await page.locator('#DBImageWaterMark').getAttribute('data-vl-src');
  assert.match(src, /^res\//);
  // Another browser session cannot fetch it, with its own token or none.
  const other = await stack.newPage();
  const status = await other.evaluate(async (u) => {
    const body = new URLSearchParams({ token: document.getElementById('vl_token').value });
    return [(await fetch(u, { method: 'POST', body })).status, (await fetch(u)).status];
  }, src);
  assert.deepEqual(status, [404, 404]);
});
