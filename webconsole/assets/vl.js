// The console's one script. It posts each event (token, page, control values)
// and applies the answer; it never runs script text sent by the server.
'use strict';
(function () {
  let running = false;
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
    const title = document.getElementById('vl_title');
    if (title) document.title = title.textContent;
  }

  function lock(on) {
    running = on;
    document.getElementById('vl_loading').hidden = !on;
    root().classList.toggle('vl-locked', on);
  }

  // Only addresses of the console itself: relative, without a scheme.
  function local(url) { return typeof url === 'string' && !/^[a-z][a-z0-9+.-]*:|^\/\//i.test(url); }

  function apply(answer) {
    if (answer.restart) { window.location.assign('./'); return; }
    if (typeof answer.html === 'string') {
      root().innerHTML = answer.html;
      layout();
    }
    if (answer.alert) window.alert(answer.alert);
    if (local(answer.open)) window.open(answer.open, '_blank', 'noopener');
    if (local(answer.download)) {
      const a = document.createElement('a');
      a.href = answer.download;
      a.download = '';
      document.body.appendChild(a);
      a.click();
      a.remove();
    }
  }

  // What a control sends with every event.
  function valueOf(el) {
    switch (el.dataset.vlValue) {
      case 'nav':  // the indexes of the open panels
        return Array.from(el.querySelectorAll(':scope > details'))
          .map((d, i) => (d.open ? String(i) : '')).filter((i) => i !== '').join(',');
      case 'check':  // a check box or radio button: its tick
        return el.querySelector('input').checked ? '1' : '0';
      case 'radios': {  // a radio group: the chosen position
        const chosen = el.querySelector('input:checked');
        return chosen ? chosen.value : '';
      }
      default:
        return el.value;
    }
  }

  // The body is a form's encoding sent as plain text: HTTP servers parse
  // form bodies themselves and cap them well below what a page may send.
  async function send(target, arg) {
    if (running) { queued = [target, arg]; return; }
    const body = new URLSearchParams();
    body.set('token', field('vl_token'));
    body.set('page', field('vl_page'));
    body.set('event', target);
    if (arg !== undefined && arg !== null) body.set('arg', arg);
    for (const el of root().querySelectorAll('[data-vl-value]')) body.append('v.' + el.id, valueOf(el));
    lock(true);
    try {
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
    const el = ev.target.closest('[data-vl-event]');
    if (!el || el.disabled || running) return;
    ev.preventDefault();
    if (el.dataset.vlConfirm && !window.confirm(el.dataset.vlConfirm)) return;
    send(el.dataset.vlTarget || el.id, el.dataset.vlArg);
  });
  // Return in a cell editor moves to the next editor of its row; in the last
  // one it clicks the row's post button.
  document.addEventListener('keydown', (ev) => {
    const el = ev.target;
    if (ev.key !== 'Enter' || !el.dataset || el.dataset.vlCell === undefined || running) return;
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
    if (ev.key !== 'Enter' || !el.dataset || !el.dataset.vlSubmit || running) return;
    ev.preventDefault();
    send(el.dataset.vlSubmit);
  });
  window.addEventListener('resize', layout);
  document.addEventListener('DOMContentLoaded', layout);
  if (document.readyState !== 'loading') layout();
})();
