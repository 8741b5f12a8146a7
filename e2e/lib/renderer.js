'use strict';
// The window's page process, which the tests kill as the system kills a renderer out of
// memory, and what the page that replaces it shows.
const fs = require('node:fs');
const { until } = require('./app');

// The web engine's page processes among the program's descendants: those named renderers, and
// the children of its zygote, which fork without a name of their own.
function rendererPids(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  const found = [];
  const type = (pid) => {
    try {
      // A forked child may carry its arguments as one text.
      return /--type=(\w+)/.exec(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'))?.[1];
    } catch {
      return undefined; // gone meanwhile
    }
  };
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      if (type(child) === 'renderer' || (type(pid) === 'zygote' && type(child) === 'zygote')) found.push(child);
      walk(child);
    }
  };
  walk(root);
  return found;
}

// What the page shows, read from whichever page target the program has now; null while the
// page is down or loading.
async function shown(app) {
  try {
    return await app.page.evaluate(() => (document.querySelector('h1') ? document.body.innerText : null));
  } catch {
    const pages = await app.browser.pages().catch(() => []);
    app.page = pages.find((p) => p.url().startsWith('quorvane://app')) ?? app.page;
    return null;
  }
}

// Kills the page's process and waits until the page that replaces it shows `text`.
async function killPage(app, text) {
  const renderers = await until('the page process', () => {
    const pids = rendererPids(app.child.pid);
    return pids.length ? pids : null;
  });
  for (const pid of renderers) process.kill(pid, 'SIGKILL');
  await until(`the page back, showing "${text}"`, async () => ((await shown(app))?.includes(text) ? true : null), 30000);
  return renderers;
}

module.exports = { rendererPids, shown, killPage };
