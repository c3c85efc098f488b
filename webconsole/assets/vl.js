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
      if (less >= 0) el.style.left = (roundHalfEven((w - less) / 2) - minus) + 'px';
    }
    const title = document.getElementById('vl_title');
    if (title) document.title = title.textContent;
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
  // memory. The previous answer's pictures are let go.
  let pictures = [];
  function fetchPicture(url) {
    const body = new URLSearchParams();
    body.set('token', field('vl_token'));
    return fetch(url, {
      method: 'POST', body, cache: 'no-store', credentials: 'omit',
      headers: { 'Content-Type': 'text/plain; charset=utf-8' },
    }).then((r) => (r.ok ? r.blob() : null));
  }
  function loadPictures() {
    for (const url of pictures) URL.revokeObjectURL(url);
    pictures = [];
    for (const img of root().querySelectorAll('img[data-vl-src]')) {
      fetchPicture(img.dataset.vlSrc).then((blob) => {
        if (!blob || !img.isConnected) return;
        const url = URL.createObjectURL(blob);
        pictures.push(url);
        img.src = url;
      }).catch(() => {});
    }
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

  function apply(answer) {
    if (answer.restart) { window.location.assign('./'); return; }
    if (typeof answer.html === 'string') {
      root().innerHTML = answer.html;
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
      if (!r.ok) { window.alert((await r.text()) || ('HTTP ' + r.status)); return; }
      apply(await r.json());
    } catch (e) {
      window.alert(String(e));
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
  function start() { layout(); loadPictures(); startTimers(); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
