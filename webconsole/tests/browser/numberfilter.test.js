// The number fields' filter (clearNoNum) as the pages run it: taken from the
// console's script itself, so what is tested is what the browser runs. No
// browser or server is needed.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

function loadClearNoNum() {
  const script = fs.readFileSync(path.join(__dirname, '../../assets/vl.js'), 'utf8');
  const found = script.match(/^( *)function clearNoNum\(el\) \{\n[\s\S]*?\n\1\}\n/m);
  assert.ok(found, 'clearNoNum not found in vl.js');
  return vm.runInNewContext(`(${found[0].trim()})`);
}

test('what the number filter leaves of a typed or pasted text', () => {
  const clearNoNum = loadClearNoNum();
  const cases = [
    // [data-vl-keys, typed, kept]
    ['number', '12.5', '12.5'],
    // A leading full stop stays: the page reads ".5" as 0.5, never as 5.
    ['number', '.5', '.5'],
    ['number', '1..2', '1.2'],
    ['number', '1.2.3', '1.23'],
    ['number', 'a1b2', '12'],
    ['number', '-3e2', '32'],
    ['number', '', ''],
    // A lone full stop is left for the page's check, which alerts.
    ['number', '...', '.'],
    ['number', '１２', ''],  // full-width digits are not digits
    ['digits', '1.5', '15'],
    ['digits', 'x.1.2', '12'],
    ['digits', '...', ''],
  ];
  for (const [keys, typed, kept] of cases) {
    const el = { value: typed, dataset: { vlKeys: keys } };
    clearNoNum(el);
    assert.strictEqual(el.value, kept, `${keys} "${typed}"`);
  }
});
