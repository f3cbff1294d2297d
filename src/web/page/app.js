'use strict';
// The branch page: signs in with a database role, then asks for the branch's state every two seconds and
// redraws it. Everything shown is set as text, never as markup.
(function () {
  const POLL_MS = 2000;
  let timer = null;

  const $ = (id) => document.getElementById(id);

  function cell(row, text, cls) {
    const td = document.createElement('td');
    td.textContent = text === undefined || text === null ? '' : String(text);
    if (cls) td.className = cls;
    row.appendChild(td);
    return td;
  }

  function fill(tableId, rows, draw) {
    const body = $(tableId).querySelector('tbody');
    body.replaceChildren();
    for (const item of rows) {
      const tr = document.createElement('tr');
      draw(tr, item);
      body.appendChild(tr);
    }
  }

  function showLogin(message) {
    if (timer) { clearTimeout(timer); timer = null; }
    $('branch').hidden = true;
    $('who').hidden = true;
    $('login').hidden = false;
    $('loginError').textContent = message || '';
    $('roleName').focus();
  }

  function drawState(state) {
    $('login').hidden = true;
    $('branch').hidden = false;
    $('who').hidden = false;
    $('role').textContent = state.role;
    $('day').textContent = state.day;
    $('generated').textContent = state.generated;
    $('problem').hidden = true;
    fill('desks', state.desks, (tr, d) => {
      tr.className = 'desk';
      tr.dataset.station = d.station;
      cell(tr, d.station);
      cell(tr, d.state, d.state === 'pracuje' ? 'state-pracuje' : 'state-bez');
      cell(tr, d.deliveries || '—', d.deliveriesWaiting ? 'state-open' : '');
      cell(tr, d.last ? `${d.last.date.substring(0, 19)} · ${d.last.amount} · ${d.last.direction}` : '—');
      cell(tr, d.counts || 0);
      const td = cell(tr, '');
      const list = document.createElement('ul');
      list.className = 'days';
      for (const c of d.currencies || []) {
        const li = document.createElement('li');
        let text = `${c.currency || 'bez waluty'}: wpłaty ${c.payins}, wypłaty ${c.payouts}, saldo ${c.balance}`;
        if (c.undirected) text += `, bez kierunku: ${c.undirected}`;
        li.textContent = text;
        list.appendChild(li);
      }
      td.appendChild(list);
      const pos = cell(tr, d.position ? '' : '—');
      if (d.position) {
        const plist = document.createElement('ul');
        plist.className = 'days';
        for (const p of d.position) {
          const li = document.createElement('li');
          li.textContent = `${p.unit}: ${p.expected}`;
          plist.appendChild(li);
        }
        pos.appendChild(plist);
      }
    });
    fill('counts', state.counts, (tr, c) => {
      tr.className = 'count';
      cell(tr, c.time);
      cell(tr, c.station);
      cell(tr, c.id);
      cell(tr, c.amount, 'amount');
      cell(tr, c.direction);
      cell(tr, c.operator);
    });
  }

  function drawCloses(closes) {
    $('noCloses').hidden = closes.length > 0;
    $('closes').hidden = closes.length === 0;
    fill('closes', closes, (tr, c) => {
      tr.className = 'close';
      cell(tr, c.time);
      cell(tr, c.station);
      cell(tr, c.id);
      cell(tr, c.unit);
      cell(tr, c.counted, 'amount');
      cell(tr, c.difference, c.difference === 'zgodna' ? '' : 'state-open');
      cell(tr, c.people);
    });
  }

  function drawAlerts(alerts) {
    $('noAlerts').hidden = alerts.length > 0;
    $('alerts').hidden = alerts.length === 0;
    fill('alerts', alerts, (tr, a) => {
      tr.className = 'alert';
      cell(tr, a.time);
      cell(tr, a.station);
      cell(tr, a.id);
      cell(tr, a.kind);
      cell(tr, a.text);
      cell(tr, a.state, a.state === 'otwarty' ? 'state-open' : '');
    });
  }

  async function poll() {
    timer = null;
    try {
      const response = await fetch('/api/state', { credentials: 'same-origin', cache: 'no-store' });
      const body = await response.json();
      if (response.status === 401) { showLogin(''); return; }
      if (!response.ok) {
        $('problem').textContent = body.error || 'Błąd serwera.';
        $('problem').hidden = false;
      } else {
        drawState(body);
        drawAlerts(body.alerts || []);
        drawCloses(body.closes || []);
      }
    } catch (e) {
      $('problem').textContent = 'Brak połączenia ze stroną oddziału: spróbuję ponownie za chwilę.';
      $('problem').hidden = false;
    }
    timer = setTimeout(poll, POLL_MS);
  }

  async function signIn(event) {
    event.preventDefault();
    $('loginError').textContent = '';
    try {
      const response = await fetch('/api/login', {
        method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ role: $('roleName').value, password: $('password').value })
      });
      const body = await response.json();
      $('password').value = '';
      if (!response.ok) { $('loginError').textContent = body.error || 'Logowanie nieudane.'; return; }
      poll();
    } catch (e) {
      $('loginError').textContent = 'Brak połączenia ze stroną oddziału.';
    }
  }

  async function signOut() {
    await fetch('/api/logout', { method: 'POST', credentials: 'same-origin' }).catch(() => {});
    showLogin('Wylogowano.');
  }

  async function search(event) {
    event.preventDefault();
    const q = $('serial').value.trim();
    if (!q) return;
    $('searchInfo').textContent = 'Szukam…';
    const seal = $('sealSearch').checked;
    const response = await fetch('/api/search?q=' + encodeURIComponent(q) + (seal ? '&seal=1' : ''),
                                 { credentials: 'same-origin' });
    const body = await response.json().catch(() => ({}));
    if (response.status === 401) { showLogin(''); return; }
    const hits = (seal ? body.seals : body.hits) || [];
    $('hits').hidden = true;
    $('seals').hidden = true;
    if (!response.ok || body.error) {
      $('searchInfo').textContent = body.error || 'Błąd wyszukiwania.';
      return;
    }
    $('searchInfo').textContent = hits.length ? `Znaleziono: ${hits.length}` : 'Brak takich numerów.';
    if (seal) {
      $('seals').hidden = hits.length === 0;
      fill('seals', hits, (tr, h) => {
        tr.className = 'seal';
        cell(tr, h.sealNo);
        cell(tr, h.station);
        cell(tr, h.id);
        cell(tr, h.date);
        cell(tr, h.declared || '—', 'amount');
        cell(tr, h.counted, 'amount');
        cell(tr, h.operator);
      });
      return;
    }
    $('hits').hidden = hits.length === 0;
    fill('hits', hits, (tr, h) => {
      tr.className = 'hit';
      cell(tr, h.serialNo);
      cell(tr, `${h.denom} ${h.currency}`);
      cell(tr, h.station);
      cell(tr, h.id);
      cell(tr, h.date);
      cell(tr, h.direction);
      cell(tr, h.operator);
    });
  }

  document.addEventListener('DOMContentLoaded', () => {
    $('loginForm').addEventListener('submit', signIn);
    $('signout').addEventListener('click', signOut);
    $('searchForm').addEventListener('submit', search);
    poll();
  });
})();
