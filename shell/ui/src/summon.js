// The summon dialog: ready-made roles fill the form, the form makes the request of
// tolva_summon_persona, and a summoned persona becomes the current one.

import { markChoice } from './dom.js';
import { settingsParts } from './settings_parts.js';
import { SUMMON_ROLES, SUMMON_PROVIDERS, SUMMON_ACCOUNTS, summonRequest } from './dialog_rules.js';

export function createSummon(page) {
  const { doc, bridge, dialogs } = page;
  const { h, field } = settingsParts(doc);
  const body = doc.getElementById('summonBody');

  const name = h('input', { cls: 'el-field', id: 'summonName', placeholder: 'например, Майя или Viru' });
  const role = h('input', { cls: 'el-field', id: 'summonRole' });
  const provider = h('select', { cls: 'el-field', id: 'summonProvider' },
    ...SUMMON_PROVIDERS.map((p) => h('option', { value: p.value, text: p.label })));
  const account = h('select', { cls: 'el-field', id: 'summonAccount' }, ...SUMMON_ACCOUNTS.map((a) => h('option', { value: a, text: a })));
  const duties = h('textarea', { cls: 'el-field', id: 'summonDuties', rows: 3 });
  const error = h('div', { cls: 'el-caption bad', id: 'summonError' });
  const roles = h('div', { cls: 'el-seg kas-roles', role: 'group' }, ...SUMMON_ROLES.map((r, i) =>
    h('button', { type: 'button', 'data-role': String(i), text: r.label, on: { click: () => applyRole(i) } })));
  const confirm = h('button', { type: 'button', cls: 'el-btn primary', id: 'btnSummon', text: 'Призвать', on: { click: summon } });

  body.textContent = '';
  body.append(roles, field('Имя помощника', name), field('Роль', role), field('Оболочка и модель', provider),
    field('Подписка', account), field('Характер и обязанности (кратко)', duties), error,
    h('div', { cls: 'kas-actions' }, h('button', { type: 'button', cls: 'el-btn ghost', 'data-close': '', text: 'Отмена' }), confirm));

  function applyRole(i) {
    const r = SUMMON_ROLES[i];
    role.value = r.role;
    provider.value = r.provider;
    duties.value = r.duties;
    markChoice(roles, 'data-role', i);
  }

  async function summon() {
    const made = summonRequest({ name: name.value, role: role.value, provider: provider.value, subscription: account.value, duties: duties.value });
    if (made.error) {
      error.textContent = made.error;
      return;
    }
    error.textContent = '';
    confirm.disabled = true;
    try {
      const answer = await bridge.invoke('tolva_summon_persona', { req: made.req });
      if (answer && Array.isArray(answer.personas)) page.personas = answer.personas;
      dialogs.close('summon');
      if (answer && answer.id) await page.switchPersona(answer.id);
    } catch (e) {
      error.textContent = (e && e.message) || 'ошибка призыва';
    } finally {
      confirm.disabled = false;
    }
  }

  page.hooks.summonOpened = () => {
    applyRole(0);
    error.textContent = '';
    page.win.setTimeout(() => name.focus(), 40);
  };
  return { summon };
}
