// The remote-image guard's text rules: which URLs count as remote and how markdown images are
// rewritten.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isRemoteImageUrl, stripRemoteMarkdownImages, srcsetUrls } from '../../../shell/ui/src/img_guard.js';

test('remote URLs are the ones that leave the page', () => {
  const cases = [
    ['https://example.com/a.png', true], ['http://127.0.0.1/x.png', true], ['//cdn.example.com/a.png', true],
    ['HTTPS://EXAMPLE.COM/A.PNG', true], ['ftp://host/a.png', true], ['javascript:alert(1)', true], ['blob:abc', true],
    ['data:image/png;base64,AAAA', false], ['DATA:image/gif;base64,R0lG', false],
    ['portraits/D-m1-violet.png', false], ['/fonts/x.png', false], ['./a.png', false], ['', false], [null, false],
    // What browsers strip or reinterpret before loading.
    ['  //evil.example/a.png', true], ['ht\ttp://evil.example/a.png', true], ['h\nttps://evil.example', true],
    ['\\\\evil.example/a.png', true], ['/\\evil.example/a.png', true], ['\u0001https://evil.example', true],
    ['a.png?u=http://x', false],
  ];
  for (const [url, remote] of cases) assert.equal(isRemoteImageUrl(url), remote, JSON.stringify(url));
});

test('markdown images with remote targets become a blocked note', () => {
  const cases = [
    ['см. ![схема](https://x.example/s.png) выше', 'см. [изображение заблокировано: схема] выше'],
    ['![](//x.example/a.png)', '[изображение заблокировано: внешний URL]'],
    ['![  ](http://x/a.png "title")', '[изображение заблокировано: внешний URL]'],
    ['![лого](<https://x/a b.png> "t")', '[изображение заблокировано: лого]'],
    ['![ok](data:image/png;base64,AAAA)', '![ok](data:image/png;base64,AAAA)'],
    ['![local](portraits/a.png) и ![far](https://x/b.png)', '![local](portraits/a.png) и [изображение заблокировано: far]'],
    ['![a ![b](https://x/c.png)', '![a [изображение заблокировано: b]'],
    ['[ссылка](https://x.example) остаётся', '[ссылка](https://x.example) остаётся'],
    ['![broken](https://x', '![broken](https://x'],
    ['no images here', 'no images here'],
  ];
  for (const [input, output] of cases) assert.equal(stripRemoteMarkdownImages(input), output, input);
  assert.equal(stripRemoteMarkdownImages(undefined), undefined);
});

test('a long run of unfinished image openers is handled in one pass', () => {
  const hostile = '!['.repeat(50000) + '](https://x/a.png)';
  const out = stripRemoteMarkdownImages(hostile);
  assert.ok(out.endsWith('[изображение заблокировано: внешний URL]'));
  assert.equal(out.length, hostile.length - '![](https://x/a.png)'.length + '[изображение заблокировано: внешний URL]'.length);
});

test('srcset candidates are split into their URLs', () => {
  assert.deepEqual(srcsetUrls('a.png 1x, https://x/b.png 2x,c.png'), ['a.png', 'https://x/b.png', 'c.png']);
  assert.deepEqual(srcsetUrls('  '), []);
  assert.deepEqual(srcsetUrls(null), []);
});
