// The answer on its way to the screen: action tags cut whole, the markdown subset formatted with
// every outside text escaped, and the streaming renderer giving the same markup as one pass.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cutActionTags, commandTagTexts, sayTagText } from '../../../shell/ui/src/tags.js';
import { formatMd, codeBox, renderAnswer, createStreamRenderer } from '../../../shell/ui/src/format_md.js';

test('action tags are cut whole, counting braces outside strings only', () => {
  const cases = [
    ['plain', 'Привет {"do":"cmd","text":"вид профи"} мир', 'Привет  мир', ['cmd']],
    ['spaces in the head', 'a { "do" : "say", "text": "x" }b', 'a b', ['say']],
    ['braces inside a string', 'x{"do":"say","text":"скобки } и { внутри"}y', 'xy', ['say']],
    ['escaped quote in a string', 'x{"do":"say","text":"кавычка \\" и }"}y', 'xy', ['say']],
    ['nested object', '{"do":"mail_draft","draft":{"to":["a@b"],"meta":{"k":1}}}готово', 'готово', ['mail_draft']],
    ['two tags', '{"do":"emotion","v":"joy"}Да.{"do":"companion_task","task":"t"}', 'Да.', ['emotion', 'companion_task']],
    ['not a tag', 'код {"a": 1} и {"do":"other"}', 'код {"a": 1} и {"do":"other"}', []],
    ['unterminated tag stays', 'Ответ {"do":"say","text":"не закрыт', 'Ответ {"do":"say","text":"не закрыт', []],
    ['closed tag before an unterminated one', '{"do":"cmd","text":"a"}X{"do":"say","text":"}', 'X{"do":"say","text":"}', ['cmd']],
  ];
  for (const [name, input, text, kinds] of cases) {
    const out = cutActionTags(input);
    assert.equal(out.text, text, name);
    assert.deepEqual(out.tags.map((t) => t.kind), kinds, name);
  }
});

test('command texts and the first say text come from the parsed tags', () => {
  const { tags } = cutActionTags('{"do":"say","text":"Кратко."}{"do":"cmd","text":"вид профи"}{"do":"say","text":"второе"}'
    + '{"do":"cmd","text":"  "}{"do":"cmd","text":"тема светлая"}');
  assert.deepEqual(commandTagTexts(tags), ['вид профи', 'тема светлая']);
  assert.equal(sayTagText(tags), 'Кратко.');
  assert.equal(sayTagText(cutActionTags('нет тегов').tags), null);
});

test('outside text is escaped everywhere it lands', () => {
  const attack = '<img src=x onerror=alert(1)>"\'&';
  const escaped = '&lt;img src=x onerror=alert(1)&gt;&quot;&#39;&amp;';
  const places = [
    ['paragraph', attack, `<p>${escaped}</p>`],
    ['heading', '## ' + attack, `<h4>${escaped}</h4>`],
    ['bullet', '- ' + attack, `<ul><li>${escaped}</li></ul>`],
    ['inline code', '`' + attack + '`', `<p><code>${escaped}</code></p>`],
    ['bold', '**' + attack + '**', `<p><b>${escaped}</b></p>`],
  ];
  for (const [name, input, html] of places) assert.equal(formatMd(input), html, name);
  assert.ok(formatMd('```\n' + attack + '\n```').includes(escaped));
  assert.ok(formatMd('| a | b |\n|---|---|\n| ' + attack + ' | 2 |').includes(`<td>${escaped}</td>`));
  assert.ok(!/<img|<script/i.test(formatMd('<script>x</script>\n```html\n<img src=//e>\n```')));
});

test('blocks: code fences, headings, lists and paragraphs', () => {
  const cases = [
    ['lines join with breaks, blank lines end a paragraph', 'раз\nдва\n\nтри', '<p>раз<br>два</p><p>три</p>'],
    ['heading levels 1–4 after up to three spaces', '# A\n   #### B\n    # C\n##### D',
      '<h3>A</h3><h6>B</h6><p>    # C<br>##### D</p>'],
    ['bullets of -, * and • make one list', '- a\n* b\n• c\nd', '<ul><li>a</li><li>b</li><li>c</li></ul><p>d</p>'],
    ['a dash without a space is text', '-a', '<p>-a</p>'],
    ['inline code keeps its stars', 'x `**y**` **z**', '<p>x <code>**y**</code> <b>z</b></p>'],
    ['seq with a number is bold, any case', 'шаг SEQ 12 и seq x', '<p>шаг <b>SEQ 12</b> и seq x</p>'],
    ['seq inside a word stays', 'subseq 3', '<p>subseq 3</p>'],
  ];
  for (const [name, input, html] of cases) assert.equal(formatMd(input), html, name);
  assert.equal(formatMd('```js\nlet a = 1;\n```'), codeBox('let a = 1;', 'js'));
  assert.equal(formatMd('```\nx\n```'), codeBox('x', 'код'));
  assert.equal(formatMd('```echo hi```'), codeBox('echo hi', 'код'));
  assert.equal(formatMd('```py\nunclosed'), codeBox('unclosed', 'py'));
  assert.equal(formatMd('```python main.py\nx\n```'), codeBox('x', 'python'));
});

test('tables need a separator of two or more cells', () => {
  const html = formatMd('| Имя | Сумма |\n|:--|--:|\n| a \\| b | 10 |\n| c |\nпосле');
  assert.equal(html, '<table class="tolva-table"><thead><tr><th>Имя</th><th class="num">Сумма</th></tr></thead><tbody>'
    + '<tr><td>a | b</td><td class="num">10</td></tr><tr><td>c</td><td class="num"></td></tr></tbody></table><p>после</p>');
  // The column count is the widest row.
  assert.equal((formatMd('a|b\n--|--\n1|2|3').match(/<td/g) || []).length, 3);
  // A single-cell separator, or dashes shorter than two, leave plain lines.
  assert.equal(formatMd('| a |\n|---|'), '<p>| a |<br>|---|</p>');
  assert.equal(formatMd('a | b\n-|-'), '<p>a | b<br>-|-</p>');
  // A blank line ends the body.
  assert.equal((formatMd('a|b\n--|--\n1|2\n\n3|4').match(/<tr>/g) || []).length, 2);
});

test('code boxes count and mark added and removed lines', () => {
  const box = codeBox('--- a\n+++ b\n+new\r\n-old  \nsame', 'diff');
  assert.ok(box.includes('<span class="grow">diff</span><span class="add">+1</span><span class="del">−1</span>'));
  assert.ok(box.includes('<span>--- a</span>\n<span>+++ b</span>\n<span class="add">new</span>\n<span class="del">old</span>\n<span>same</span>'));
  assert.equal(codeBox('  \n\r', 'x'), '');
  assert.ok(codeBox('x', '').includes('<span class="grow">вывод</span>'));
});

test('remote images become a muted blocked line; local ones stay text', () => {
  assert.equal(formatMd('см. ![схема](https://evil.example/a.png)'),
    '<p>см. <span class="blocked-img">изображение заблокировано: схема</span></p>');
  assert.equal(formatMd('![x](data:image/png;base64,AA)'), '<p>![x](data:image/png;base64,AA)</p>');
});

test('streaming in small deltas gives the markup of one pass over the whole answer', () => {
  const answer = [
    '# Итог\n\nПервый абзац с **жирным** и `кодом`.\n\n',
    '| a | b |\n|---|--:|\n| 1 | 2 |\n\n',
    '```js\nconst x = 1;\n\nconst y = 2;\n```\n\n',
    'Тег {"do":"say","text":"скобка }\\n\\n внутри"} рядом.\n\n',
    '```python пример кода\n\nprint(1)\n\n```\n\n',
    '```однострочный```\n\nпосле\n\n',
    '- раз\n- два\n\nконец без перевода строки',
  ].join('');
  for (const size of [1, 3, 10, 64]) {
    const renderer = createStreamRenderer();
    let settled = '';
    let tail = '';
    for (let i = 0; i < answer.length; i += size) {
      const step = renderer.append(answer.slice(i, i + size));
      settled += step.settled;
      tail = step.tail;
    }
    assert.equal(settled + tail, renderAnswer(answer), 'delta size ' + size);
    assert.ok(settled.length > 0, 'earlier blocks settle');
  }
});
