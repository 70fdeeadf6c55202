// The conversation's menus: persona, model and topics popups, and the slash menu above the
// composer. Texts go in through textContent; picks call the page's operations.

import { menuHead, menuItem, button } from './popups.js';
import { modelChoices, slashOpen, slashEntries, keyHint, MEMORY_QUESTION } from './catalog.js';

export function registerMenus(page) {
  const { doc, popups, dialogs } = page;
  const $ = (id) => doc.getElementById(id);
  const hint = (keys) => keyHint(keys, doc.body.classList.contains('linux'));

  popups.register('persona', (menu, { close }) => {
    menu.appendChild(menuHead(doc, 'Vire'));
    const rows = page.personas.length ? page.personas : [{ id: page.personaId || '', name: page.personaName || 'Viru', role: 'личный помощник', current: true }];
    for (const row of rows) {
      const current = row.current || row.id === page.personaId || rows.length === 1;
      const item = menuItem(doc, row.name || row.id, () => {
        close();
        if (!current && row.id) page.switchPersona(row.id);
      }, current);
      const meta = row.role || row.model;
      if (meta) {
        const span = doc.createElement('span');
        span.className = 'meta';
        span.textContent = meta;
        item.appendChild(span);
      }
      menu.appendChild(item);
    }
    menu.appendChild(menuItem(doc, 'Призвать zizo', () => { close(); dialogs.open('summon'); }));
    menu.appendChild(menuItem(doc, 'Личность и память', () => { close(); dialogs.open('settings', 'general'); }));
  });

  popups.register('model', (menu, { close }) => {
    menu.appendChild(menuHead(doc, 'Модель тарифа'));
    for (const model of modelChoices(page.engine, page.model)) {
      menu.appendChild(menuItem(doc, model, () => {
        close();
        page.pickModel(model);
      }, model === page.model));
    }
    const foot = doc.createElement('div');
    foot.className = 'foot';
    foot.textContent = 'Расход квоты зависит от модели; меняется для следующего ответа.';
    menu.appendChild(foot);
  });

  popups.register('topics', (menu, { close }) => {
    const search = doc.createElement('input');
    search.type = 'search';
    search.className = 'el-input';
    search.placeholder = 'Найти тему';
    search.setAttribute('data-autofocus', '');
    menu.appendChild(search);
    const list = doc.createElement('div');
    menu.appendChild(list);
    const paint = () => {
      list.textContent = '';
      const query = search.value.trim().toLowerCase();
      for (const row of page.topics) {
        const title = row.title || 'Основная';
        if (query && !title.toLowerCase().includes(query)) continue;
        list.appendChild(topicRow(row, title, close));
      }
    };
    search.addEventListener('input', paint);
    paint();
    const create = menuItem(doc, 'Новая тема', () => { close(); page.topicsApi.create(null); });
    const keys = doc.createElement('span');
    keys.className = 'meta';
    keys.textContent = hint('⌘N');
    create.appendChild(keys);
    menu.appendChild(create);
  });

  function topicRow(row, title, close) {
    const el = doc.createElement('div');
    el.className = 'item tolva-topic-row';
    el.setAttribute('data-topic', String(row.topic_no));
    if (row.active) el.setAttribute('aria-current', 'true');
    const pick = button(doc, 'grow', title, () => {
      close();
      if (!row.active) page.topicsApi.switchTo(row.topic_no);
    });
    const meta = doc.createElement('span');
    meta.className = 'meta';
    meta.textContent = row.active ? 'сейчас' : String(row.turn_count || 0);
    const rename = button(doc, 'el-btn ghost icon', '✎', () => {
      const field = doc.createElement('input');
      field.className = 'el-input';
      field.setAttribute('data-inplace', '');
      field.value = title;
      let done = false;
      const finish = (save) => {
        if (done) return;
        done = true;
        field.replaceWith(pick);
        // The menu stays open: the row takes the title the program kept, and a next edit starts
        // from it rather than from the old one.
        if (save) page.topicsApi.rename(row.topic_no, field.value).then(() => {
          const now = page.topics.find((t) => Number(t.topic_no) === Number(row.topic_no));
          if (!now) return;
          title = now.title || 'Основная';
          pick.textContent = title;
        });
      };
      field.addEventListener('keydown', (ev) => {
        if (ev.key === 'Enter') { ev.preventDefault(); finish(true); }
        if (ev.key === 'Escape') { ev.preventDefault(); ev.stopPropagation(); finish(false); }
      });
      field.addEventListener('blur', () => finish(true));
      pick.replaceWith(field);
      field.focus();
    }, { 'data-rename': '', 'aria-label': 'Переименовать тему' });
    el.append(pick, meta, rename);
    if (Number(row.topic_no) !== 1) {
      el.appendChild(button(doc, 'el-btn ghost icon', '×', () => { close(); page.topicsApi.archive(row.topic_no); },
        { 'data-archive': '', title: 'Закрыть тему (история сохранится)' }));
    }
    return el;
  }

  // Slash menu.
  const composer = $('composer');
  const slot = $('slashSlot');
  const slash = { entries: [], index: 0 };

  function closeSlash() {
    slot.textContent = '';
    slash.entries = [];
  }

  function runSlash(entry) {
    closeSlash();
    composer.value = '';
    switch (entry.action) {
      case 'topics': popups.toggle('topics', $('btnTopic')); break;
      case 'new-topic': page.topicsApi.create(null); break;
      case 'docs': dialogs.open('docs'); break;
      case 'memory': page.conversation.submitText(MEMORY_QUESTION); break;
      case 'model': popups.toggle('model', $('btnModel')); break;
      case 'options': popups.toggle('options', $('btnOpts')); break;
      case 'agent': composer.value = entry.name + ' '; composer.focus(); break;
      default: break;
    }
  }

  function paintSlash() {
    slot.textContent = '';
    if (!slash.entries.length) return;
    const menu = doc.createElement('div');
    menu.className = 'el-menu tolva-slash';
    slash.entries.forEach((entry, i) => {
      const item = menuItem(doc, entry.name, () => runSlash(entry), false);
      if (i === slash.index) item.setAttribute('aria-selected', 'true');
      const desc = doc.createElement('span');
      desc.className = 'meta';
      desc.textContent = entry.desc + (entry.keys ? ' · ' + hint(entry.keys) : '');
      item.appendChild(desc);
      menu.appendChild(item);
    });
    slot.appendChild(menu);
  }

  function updateSlash() {
    if (!slashOpen(composer.value)) return closeSlash();
    slash.entries = slashEntries(composer.value);
    slash.index = 0;
    paintSlash();
  }

  composer.addEventListener('input', updateSlash);
  composer.addEventListener('keydown', (ev) => {
    if (slash.entries.length) {
      if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
        ev.preventDefault();
        const n = slash.entries.length;
        slash.index = (slash.index + (ev.key === 'ArrowDown' ? 1 : n - 1)) % n;
        paintSlash();
        return;
      }
      if (ev.key === 'Enter' && !ev.shiftKey) {
        ev.preventDefault();
        runSlash(slash.entries[slash.index]);
        return;
      }
    }
    if (ev.key === 'Enter' && !ev.shiftKey && !ev.isComposing) {
      ev.preventDefault();
      const text = composer.value;
      composer.value = '';
      composer.dispatchEvent(new Event('input'));
      page.conversation.submitText(text);
    }
  });

  // Runs the selected entry when the slash menu is showing; false otherwise.
  function runSelectedSlash() {
    if (!slash.entries.length) return false;
    runSlash(slash.entries[slash.index]);
    return true;
  }

  return { closeSlash, runSelectedSlash };
}
