// The settings dialog: its five tabs (each built by a module of its own), the section a caller
// asks for, the options popup, and the displays that the session's records feed through
// page.hooks (keys, mail, telegram, quota, autonomy, belt) and the doctor (runDoctor). Every
// control calls its command through the bridge; outside texts go in through textContent only.

import { TABS, sectionTab, keyStorePlace } from './settings_rules.js';
import { settingsParts } from './settings_parts.js';
import { buildGeneralTab } from './settings_general.js';
import { buildAutonomyBoxes } from './settings_autonomy.js';
import { buildVoiceTab } from './settings_voice.js';
import { buildCommsTab } from './settings_comms.js';
import { buildAccountTab } from './settings_account.js';
import { buildCheckTab } from './settings_check.js';
import { registerOptionsPopup } from './settings_options.js';

export function createSettings(page) {
  const { doc, bridge, dialogs } = page;
  const parts = settingsParts(doc);
  const { h } = parts;
  const call = (cmd, args = {}) => bridge.invoke(cmd, args);

  const tabs = h('nav', { cls: 'el-tabs kas-tabs', role: 'tablist' });
  const panels = {};
  for (const tab of TABS) {
    tabs.append(h('button', { type: 'button', role: 'tab', 'data-tab': tab.id, text: tab.label, on: { click: () => showTab(tab.id) } }));
    panels[tab.id] = h('div', { cls: 'kas-tab', 'data-tab-panel': tab.id, hidden: true });
  }
  const body = doc.getElementById('settingsBody');
  body.textContent = '';
  body.append(tabs, ...Object.values(panels));

  function showTab(id) {
    for (const b of tabs.querySelectorAll('[data-tab]')) b.setAttribute('aria-selected', String(b.getAttribute('data-tab') === id));
    for (const [name, panel] of Object.entries(panels)) panel.hidden = name !== id;
  }

  // The tab of a section, and the section scrolled into view at once and again after 30 ms.
  function showSection(id) {
    showTab(sectionTab(id || 'general'));
    const target = id ? doc.getElementById(id) : null;
    if (!target || !target.scrollIntoView) return;
    // The tab bar stays on top of the scrolled sections; in a narrow window it takes two lines.
    target.style.setProperty('scroll-margin-top', Math.ceil(tabs.getBoundingClientRect().height) + 12 + 'px');
    target.scrollIntoView({ block: 'start' });
    page.win.setTimeout(() => target.scrollIntoView({ block: 'start' }), 30);
  }

  function openSettingsSection(id) {
    // Opening the dialog shows the section itself (settingsOpened).
    if (!dialogs.isOpen('settings')) dialogs.open('settings', id);
    else showSection(id);
  }
  page.openSettingsSection = openSettingsSection;

  const context = (tab) => ({ page, parts, panel: panels[tab], call });
  const general = buildGeneralTab(context('general'));
  const account = buildAccountTab(context('sub'), { showSection });
  const autonomy = buildAutonomyBoxes(context('general'));
  const voice = buildVoiceTab(context('voice'));
  const comms = buildCommsTab(context('comms'));
  const check = buildCheckTab(context('check'));
  page.saveAccessKey = account.saveAccessKey;
  registerOptionsPopup(page, parts, { openSettingsSection, runDoctor: check.runDoctor });

  function paintKeyStore(keys) {
    const where = keyStorePlace(keys);
    comms.paintKeyStore(where);
    account.paintKeyStore(where);
  }

  Object.assign(page.hooks, {
    keys: (keys) => {
      account.applyKeys(keys);
      paintKeyStore(keys);
      if (page.hooks.onboardingKeys) page.hooks.onboardingKeys(keys);
    },
    mail: comms.applyMail,
    telegram: comms.applyTelegram,
    quota: account.applyQuota,
    autonomy: autonomy.applyAutonomy,
    runDoctor: check.runDoctor,
    belt: general.paintBelt,
    voiceChanged: voice.paintVoice,
    settingsOpened: (section) => {
      general.paintView();
      voice.paintVoice();
      showSection(section);
    },
  });

  showTab('general');
  general.paintView();
  voice.paintVoice();
  paintKeyStore(null);
  account.applyQuota(null);
  return { openSettingsSection, showSection, runDoctor: check.runDoctor, refreshServerQuota: account.refreshServerQuota };
}
