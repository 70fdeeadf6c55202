// Run inside a network namespace that has only loopback (no default route, so the web view
// reports itself offline): starts the real tolva-shell through WebKitWebDriver, waits for the
// initial state, prints what the page shows as one JSON line on standard output and stops.
import { startShell, waitFor } from './real_shell.mjs';

const shell = await startShell({});
try {
  const facts = await waitFor('the initial state', () => shell.driver.run(`
    if (!document.getElementById('statusText').textContent.startsWith('Вела')) return null;
    return {
      online: navigator.onLine,
      status: document.getElementById('statusText').textContent,
      dot: document.getElementById('statusDot').getAttribute('data-state'),
      banner: document.querySelector('#bannerSlot .grow')?.textContent ?? null,
      placeholder: document.getElementById('composer').placeholder,
    };`));
  process.stdout.write(JSON.stringify(facts) + '\n');
} finally {
  await shell.close();
}
