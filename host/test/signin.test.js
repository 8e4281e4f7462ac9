import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { SignIns, page } from '../src/features/signin.js';

function signIns() {
  const clock = { at: 1_000_000 };
  const finished = [];
  const s = new SignIns({ now: () => clock.at, baseURL: () => 'http://127.0.0.1:7421/' });
  for (const kind of ['account', 'connector']) {
    s.handle(kind, (session, cancelled) => {
      finished.push([kind, session.key, session.personal, cancelled]);
      return { status: 200, html: '' };
    });
  }
  const open = (url, query = '') => s.page(new URL(url).pathname.slice('/signin/'.length), new URLSearchParams(query));
  return { s, clock, finished, open };
}

describe('sign-in links', () => {
  test('each link finishes its own kind once, cancelled or not', () => {
    const { s, finished, open } = signIns();
    const account = s.start('account', 'microsoft', true);
    const connector = s.start('connector', 'wiki');
    assert.match(account, /^http:\/\/127\.0\.0\.1:7421\/signin\/[\w-]{32}$/);
    assert.notEqual(account, connector);
    assert.equal(open(connector, 'result=cancel').status, 200);
    assert.equal(open(account).status, 200);
    assert.equal(open(account).status, 404, 'a link works once');
    assert.deepEqual(finished, [['connector', 'wiki', false, true], ['account', 'microsoft', true, false]]);
  });

  test('a link lasts fifteen minutes', () => {
    const cases = [[15 * 60_000 - 1, 200], [15 * 60_000, 404]];
    for (const [after, status] of cases) {
      const { s, clock, finished, open } = signIns();
      const url = s.start('account', 'google');
      clock.at += after;
      const answer = open(url);
      assert.equal(answer.status, status, `after ${after} ms`);
      assert.equal(finished.length, status === 200 ? 1 : 0);
      if (status === 404) assert.match(answer.html, /Sign-in link expired/);
    }
  });

  test('pages escape what they show', () => {
    const { html } = page(200, 'Connected to <b>Tracker</b>', `Tom & "Jerry's" <img src=x onerror=alert(1)>`);
    assert.match(html, /<title>Connected to &lt;b&gt;Tracker&lt;\/b&gt;<\/title>/);
    assert.match(html, /<p>Tom &amp; &quot;Jerry&#39;s&quot; &lt;img src=x onerror=alert\(1\)&gt;<\/p>/);
    assert.doesNotMatch(html, /<img|<b>/);
  });
});
