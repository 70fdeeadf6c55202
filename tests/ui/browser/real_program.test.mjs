// The conversation with the real program under Xvfb: the page inside tolva-shell's own window,
// driven through WebKitWebDriver, against a loopback fake model server. These checks need the
// shell program; until build/bin/tolva-shell exists each one is skipped with the reason, and
// the same behaviours are covered against the stub bridge in conversation.test.mjs.
import { test } from 'node:test';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// The shell binary: TOLVA_SHELL_BIN, else bin/ beside the page build (ui/dist → bin), else the
// default build folder.
function shellBinary() {
  const candidates = [];
  if (process.env.TOLVA_SHELL_BIN) candidates.push(process.env.TOLVA_SHELL_BIN);
  if (process.env.TOLVA_UI_DIST) candidates.push(path.resolve(process.env.TOLVA_UI_DIST, '..', '..', 'bin', 'tolva-shell'));
  candidates.push(path.resolve(here, '..', '..', '..', 'build', 'bin', 'tolva-shell'));
  return candidates.find((file) => existsSync(file)) || null;
}

const binary = shellBinary();
const skip = binary ? false : 'tolva-shell is not built yet (looked for TOLVA_SHELL_BIN, <build>/bin/tolva-shell)';
// With the program present and the run not yet written, the checks report as to-do, not failed.
const todo = binary ? 'the WebKitWebDriver run against ' + binary + ' is still to be written' : false;

const CHECKS = [
  'a typed message streams its answer, steps fill the work list, done ends it, a second message continues the topic',
  'local commands ("/новая", "тема 2", a model switch) act without a turn',
  'a quota event with the stop flag shows "Квота месяца исчерпана · ответы переведены в режим «Только память»"',
  'offline shows "Нет сети · работаю в режиме «Только память»"',
  'the initial state is applied in order, tolva_set_brief follows init, a failed persona switch restores the rows',
];

for (const name of CHECKS) {
  test('with the real program: ' + name, { skip, todo }, () => {
    throw new Error('not written yet');
  });
}
