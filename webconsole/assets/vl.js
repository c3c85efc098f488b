// The console's one script. It posts each event (token, page, control values)
// and applies the answer; it never runs script text sent by the server.
'use strict';
(function () {
  let running = false;
  let quietRun = false;  // the running event is a timer's: a click waits for it
  let queued = null;

  function root() { return document.getElementById('vl_root'); }
  function field(id) { const e = document.getElementById(id); return e ? e.value : ''; }

  // Rounds halves to the even neighbour, as the page layout counts.
  function roundHalfEven(x) {
    const f = Math.floor(x);
    const d = x - f;
    if (d > 0.5) return f + 1;
    if (d < 0.5) return f;
    return f % 2 === 0 ? f : f + 1;
  }

  function layout() {
    const w = document.documentElement.clientWidth;
    const h = document.documentElement.clientHeight;
    for (const el of document.querySelectorAll('[data-vl-centre]')) {
      const [cx, cy] = el.dataset.vlCentre.split(',').map(Number);
      el.style.position = 'absolute';
      el.style.left = (roundHalfEven(w / 2) - cx) + 'px';
      el.style.top = (roundHalfEven(h / 2) - cy) + 'px';
    }
    for (const el of document.querySelectorAll('[data-vl-resize]')) {
      const [fill, less, minus] = el.dataset.vlResize.split(',').map(Number);
      if (fill >= 0) el.style.width = (w - fill) + 'px';
      if (less >= 0) {
        // Centred in a narrow window it would slide left over what is beside
        // its container (the navigation): it stops at the container's start
        // and the page scrolls.
        const margin = parseFloat(getComputedStyle(el).marginLeft) || 0;
        el.style.left = Math.max(roundHalfEven((w - less) / 2) - minus, -margin) + 'px';
      }
    }
    const title = document.getElementById('vl_title');
    if (title) document.title = title.textContent;
    showCutCells();
  }

  // A grid cell whose text is cut shows it whole on hover.
  const titled = new WeakSet();
  function showCutCells() {
    for (const cell of root().querySelectorAll('.vl-grid-table td, .vl-grid-table th')) {
      const text = cell.textContent.trim();
      if (text && cell.scrollWidth > cell.clientWidth) {
        if (cell.title !== text) cell.title = text;
        titled.add(cell);
      } else if (titled.has(cell)) {
        cell.removeAttribute('title');
        titled.delete(cell);
      }
    }
  }

  // A timer's event (a progress poll) runs quietly: no banner, the page
  // stays as it is while it runs.
  function lock(on, quiet) {
    running = on;
    quietRun = on && !!quiet;
    if (quietRun) return;
    document.getElementById('vl_loading').hidden = !on;
    root().classList.toggle('vl-locked', on);
  }

  // Only addresses of the console itself: relative, without a scheme.
  function local(url) { return typeof url === 'string' && !/^[a-z][a-z0-9+.-]*:|^\/\//i.test(url); }

  // Pictures are the session's own: fetched with its token, shown from
  // memory. A picture stays while its element keeps its address (a poll's
  // answer fetches nothing again); one whose address went or changed is let go.
  const pictures = new Map();  // img -> { src, url }
  function fetchPicture(url) {
    const body = new URLSearchParams();
    body.set('token', field('vl_token'));
    return fetch(url, {
      method: 'POST', body, cache: 'no-store', credentials: 'omit',
      headers: { 'Content-Type': 'text/plain; charset=utf-8' },
    }).then((r) => (r.ok ? r.blob() : null));
  }
  function loadPictures() {
    for (const [img, p] of pictures) {
      if (img.isConnected && img.dataset.vlSrc === p.src) continue;
      pictures.delete(img);
      if (img.getAttribute('src') === p.url) img.removeAttribute('src');
      if (p.url) URL.revokeObjectURL(p.url);
    }
    for (const img of root().querySelectorAll('img[data-vl-src]')) {
      if (pictures.has(img)) continue;
      const p = { src: img.dataset.vlSrc, url: null };
      pictures.set(img, p);
      fetchPicture(p.src).then((blob) => {
        if (!blob || pictures.get(img) !== p) return;
        p.url = URL.createObjectURL(blob);
        img.src = p.url;
      }).catch(() => {});
    }
  }

  // A poll's answer is the whole page as the server saw it when the poll was
  // sent; the user may have gone on since. So it is merged into the page
  // shown: the elements stay (focus, caret, scroll, selection, a file chosen,
  // text typed: the browser keeps a control's value once the user changed
  // it), only what the server changed since its last answer is changed, and
  // a panel's open state is left to the user. served holds each element's
  // attributes as the server last sent them, so what the script set (a
  // picture, the layout's places) stays too.
  let served = new WeakMap();
  function attributesOf(el) {
    const a = new Map();
    for (const at of el.attributes) a.set(at.name, at.value);
    return a;
  }
  function remember(node) {
    if (node.nodeType !== 1) return;
    served.set(node, attributesOf(node));
    for (const el of node.querySelectorAll('*')) served.set(el, attributesOf(el));
  }
  function replacePage(html) {
    served = new WeakMap();
    root().innerHTML = html;
    for (const el of root().children) remember(el);
  }
  function same(a, b) {
    return a.nodeType === b.nodeType && a.nodeName === b.nodeName && (a.nodeType !== 1 || a.id === b.id);
  }
  function laterWithId(node, id) {
    for (let n = node; n; n = n.nextSibling) if (n.id === id) return true;
    return false;
  }
  function mergeNode(live, next) {
    if (live.nodeType !== 1) {
      if (live.nodeValue !== next.nodeValue) live.nodeValue = next.nodeValue;
      return;
    }
    const was = served.get(live) || new Map();
    const now = attributesOf(next);
    for (const name of new Set([...was.keys(), ...now.keys()])) {
      if (name === 'open' || was.get(name) === now.get(name)) continue;
      if (now.has(name)) live.setAttribute(name, now.get(name)); else live.removeAttribute(name);
    }
    served.set(live, now);
    mergeChildren(live, next);
  }
  // Children are paired in order, by tag and id; an element with an id the
  // other side holds further on is waited for rather than replaced.
  function mergeChildren(live, next) {
    let at = live.firstChild;
    let n = next.firstChild;
    while (n) {
      const following = n.nextSibling;
      if (at && same(at, n)) {
        mergeNode(at, n);
        at = at.nextSibling;
      } else if (at && n.id && laterWithId(at.nextSibling, n.id)) {
        const gone = at;  // no longer sent: n's element follows
        at = at.nextSibling;
        gone.remove();
        continue;
      } else {
        remember(n);
        live.insertBefore(n, at);
        if (at && !(at.id && laterWithId(following, at.id))) {
          const gone = at;  // replaced by n
          at = at.nextSibling;
          gone.remove();
        }
      }
      n = following;
    }
    while (at) {
      const gone = at;
      at = at.nextSibling;
      gone.remove();
    }
  }
  function mergePage(html) {
    const t = document.createElement('template');
    t.innerHTML = html;
    mergeChildren(root(), t.content);
  }

  // A page's timers send their events while it is shown; a tick while an
  // event runs is skipped.
  let timers = [];
  function startTimers() {
    for (const t of timers) clearInterval(t);
    timers = [];
    for (const el of root().querySelectorAll('[data-vl-timer]')) {
      timers.push(setInterval(() => { if (!running && el.isConnected) send(el.id, undefined, true); },
        Number(el.dataset.vlTimer)));
    }
  }

  // quiet: the answer to a poll; it keeps what the user is doing on the page.
  function apply(answer, quiet) {
    if (answer.restart) { window.location.assign('./'); return; }
    if (typeof answer.html === 'string') {
      if (quiet && String(answer.page) === field('vl_page')) mergePage(answer.html);
      else replacePage(answer.html);
      layout();
      loadPictures();
      startTimers();
    }
    if (answer.alert) window.alert(answer.alert);
    if (local(answer.open) && answer.open.startsWith('res/')) {
      // A session's picture: fetched with its token, opened from memory.
      fetchPicture(answer.open).then((blob) => {
        if (!blob) return;
        const url = URL.createObjectURL(blob);
        window.open(url, '_blank', 'noopener');
        setTimeout(() => URL.revokeObjectURL(url), 60000);
      }).catch(() => {});
    } else if (local(answer.open)) window.open(answer.open, '_blank', 'noopener');
    if (local(answer.download)) {
      const a = document.createElement('a');
      a.href = answer.download;
      a.download = '';
      document.body.appendChild(a);
      a.click();
      a.remove();
    }
  }

  function base64(buffer) {
    const bytes = new Uint8Array(buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  // What a control sends with every event.
  async function valueOf(el) {
    switch (el.dataset.vlValue) {
      case 'nav':  // the indexes of the open panels
        return Array.from(el.querySelectorAll(':scope > details'))
          .map((d, i) => (d.open ? String(i) : '')).filter((i) => i !== '').join(',');
      case 'check':  // check boxes and radio buttons
        return el.checked ? '1' : '0';
      case 'radio': {  // a radio group: the ticked item's value
        const on = el.querySelector('input[type=radio]:checked');
        return on ? on.value : '';
      }
      case 'date':  // a date selector: its year, month and day choices
        return Array.from(el.querySelectorAll('select')).map((s) => s.value).join('-');
      case 'file': {  // the bytes below the limit; above it only the size
        const file = el.files && el.files[0];
        if (!file) return '';
        if (file.size >= Number(el.dataset.vlLimit)) return 'size:' + file.size;
        return 'data:' + base64(await file.arrayBuffer()) + ':' + file.name;
      }
      default:
        return el.value;
    }
  }

  // The body is a form's encoding sent as plain text: HTTP servers parse
  // form bodies themselves and cap them well below what a page may send.
  async function send(target, arg, quiet) {
    if (running) { if (!quiet) queued = [target, arg]; return; }
    const body = new URLSearchParams();
    body.set('token', field('vl_token'));
    body.set('page', field('vl_page'));
    body.set('event', target);
    if (arg !== undefined && arg !== null) body.set('arg', arg);
    lock(true, quiet);
    try {
      for (const el of root().querySelectorAll('[data-vl-value]')) body.append('v.' + el.id, await valueOf(el));
      const r = await fetch('event', {
        method: 'POST', body, cache: 'no-store', credentials: 'omit',
        headers: { 'Content-Type': 'text/plain; charset=utf-8' },
      });
      if (r.status === 429) return;  // another request of this session is running
      if (!r.ok) {
        // The console's own words; its text goes to the browser's log.
        console.warn('console answered HTTP ' + r.status + ': ' + (await r.text()));
        window.alert('控制台拒绝了这个操作（HTTP ' + r.status + '），请刷新页面后重试。');
        return;
      }
      apply(await r.json(), quiet);
    } catch (e) {
      console.warn('console request failed: ' + String(e));
      window.alert('控制台没有应答，请检查网络后重试。');
    } finally {
      lock(false);
      if (queued) { const [t, a] = queued; queued = null; send(t, a); }
    }
  }

  document.addEventListener('click', (ev) => {
    const el = ev.target.closest('[data-vl-event="click"]');
    if (!el || el.disabled || (running && !quietRun)) return;
    // A box keeps its new state: the event sends it.
    if (!el.matches('input[type=checkbox][data-vl-value], input[type=radio][data-vl-value]')) ev.preventDefault();
    if (el.dataset.vlConfirm && !window.confirm(el.dataset.vlConfirm)) return;
    send(el.dataset.vlTarget || el.id, el.dataset.vlArg);
  });
  document.addEventListener('change', (ev) => {
    const file = ev.target;
    if (file.dataset && file.dataset.vlValue === 'file' && file.files && file.files[0] &&
        file.files[0].size >= Number(file.dataset.vlLimit) && file.dataset.vlLimitText) {
      window.alert(file.dataset.vlLimitText);
    }
    const el = ev.target.closest('[data-vl-event="change"]');
    if (!el || el.disabled || (running && !quietRun)) return;
    send(el.dataset.vlTarget || el.id, el.dataset.vlArg);
  });
  // Key filters: "digits" lets through 0-9 and Enter; "number" also one
  // full stop, and clearNoNum drops whatever else reaches the field (a paste).
  function clearNoNum(el) {
    let v = el.value.replace(/[^\d.]/g, '');
    const stop = v.indexOf('.');
    if (stop >= 0) v = v.slice(0, stop + 1) + v.slice(stop + 1).replace(/\./g, '');
    if (el.dataset.vlKeys === 'digits') v = v.replace(/\./g, '');
    if (v !== el.value) el.value = v;
  }
  document.addEventListener('keydown', (ev) => {
    const el = ev.target;
    const keys = el.dataset && el.dataset.vlKeys;
    if (!keys || ev.ctrlKey || ev.metaKey || ev.altKey || ev.key.length !== 1) return;
    const ok = /[0-9]/.test(ev.key) || (keys === 'number' && ev.key === '.' && !el.value.includes('.'));
    if (!ok) ev.preventDefault();
  });
  document.addEventListener('input', (ev) => {
    if (ev.target.dataset && ev.target.dataset.vlKeys) clearNoNum(ev.target);
  });
  // Return in a cell editor moves to the next editor of its row; in the last
  // one it clicks the row's post button.
  document.addEventListener('keydown', (ev) => {
    const el = ev.target;
    if (ev.key !== 'Enter' || !el.dataset || el.dataset.vlCell === undefined || (running && !quietRun)) return;
    ev.preventDefault();
    const row = el.closest('tr');
    const cells = Array.from(row.querySelectorAll('[data-vl-cell]'));
    const next = cells[cells.indexOf(el) + 1];
    if (next) { next.focus(); return; }
    const post = row.querySelector('[data-vl-post]');
    if (post) post.click();
  });
  document.addEventListener('keydown', (ev) => {
    const el = ev.target;
    if (ev.key !== 'Enter' || !el.dataset || !el.dataset.vlSubmit || (running && !quietRun)) return;
    ev.preventDefault();
    send(el.dataset.vlSubmit, el.dataset.vlSubmitArg);
  });
  window.addEventListener('resize', layout);
  function start() { for (const el of root().children) remember(el); layout(); loadPictures(); startTimers(); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
