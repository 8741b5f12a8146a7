// Starts the test build of the desktop program and drives it through Qt WebEngine's DevTools
// port. Each App has a home folder of its own, so data, settings and keychain entries of one
// test never meet another's (unless a test starts the program again on the same home).
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const ROOT = path.resolve(__dirname, '..', '..');
const PROGRAM = process.env.QVN_E2E_PROGRAM || path.join(ROOT, 'build', 'bundle', 'bin', 'quorvane-e2e');
const ARTIFACTS = process.env.QVN_E2E_ARTIFACTS || path.join(ROOT, 'e2e', 'artifacts');

let nextPort = 9300 + (process.pid % 200);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, probe, timeoutMs = 20000, stepMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qvn-e2e-'));
  for (const sub of ['dialogs', 'run', 'files']) fs.mkdirSync(path.join(home, sub), { mode: 0o700 });
  return home;
}

class App {
  constructor(home, child, port, browser, page) {
    Object.assign(this, { home, child, port, browser, page });
    this.answered = 0;
  }

  // `size` [width, height] sets the window's size instead of the program's own default.
  static async start({ home = makeHome(), args = [], lang = 'en-US', size = null } = {}) {
    if (size) args = ['-qwindowgeometry', `${size[0]}x${size[1]}`, ...args];
    const port = nextPort++;
    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_RUNTIME_DIR: path.join(home, 'run'),
      QVN_E2E_DIALOGS: path.join(home, 'dialogs'),
      QVN_E2E_DROP: path.join(home, 'run', 'drop'),
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: `--lang=${lang}`,
      LANGUAGE: lang.replace('-', '_'),
      LANG: `${lang.replace('-', '_')}.UTF-8`,
    };
    const child = spawn(PROGRAM, args, { env, stdio: ['ignore', 'pipe', 'pipe'], cwd: path.join(home, 'files') });
    child.output = '';
    child.stdout.on('data', (d) => (child.output += d));
    child.stderr.on('data', (d) => (child.output += d));
    child.exited = new Promise((r) => child.on('exit', (code) => r(code)));
    const browser = await until('the DevTools port', async () => {
      try {
        return await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
      } catch {
        return null;
      }
    });
    const page = await until('the page', async () => {
      const pages = await browser.pages();
      return pages.find((p) => p.url().startsWith('quorvane://app')) || null;
    });
    await page.waitForFunction(() => typeof window.__quorvaneInvoke === 'function' && document.querySelector('#root > *'), {
      timeout: 20000,
    });
    return new App(home, child, port, browser, page);
  }

  // A command through the page's own bridge; resolves with the reply, rejects with the failure.
  invoke(name, args = {}) {
    return this.page.evaluate(
      (n, a) =>
        window.__quorvaneInvoke(n, a).then(
          (value) => ({ ok: true, value }),
          (error) => ({ ok: false, error }),
        ),
      name,
      args,
    );
  }

  // The n-th native dialog the program opened (1-based), once it has asked.
  async dialog(n) {
    const log = path.join(this.home, 'dialogs', 'requests.jsonl');
    return until(`dialog ${n}`, () => {
      if (!fs.existsSync(log)) return null;
      const lines = fs
        .readFileSync(log, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l));
      return lines.find((r) => r.index === n) || null;
    });
  }

  // Answers the next dialog: {path}, {paths}, {answer: 'yes'|'no'|'cancel'}, {ok}, {cancel: true}.
  async answer(reply) {
    const n = ++this.answered;
    const request = await this.dialog(n);
    fs.writeFileSync(path.join(this.home, 'dialogs', `answer-${n}.json`), JSON.stringify(reply));
    return request;
  }

  // Simulates files dragged over the window and dropped.
  async drop(paths, types = ['enter', 'over', 'drop']) {
    const socket = net.createConnection(path.join(this.home, 'run', 'drop'));
    await new Promise((r, j) => (socket.once('connect', r), socket.once('error', j)));
    for (const type of types) {
      socket.write([type, ...paths].join('\t') + '\n');
      await new Promise((r) => socket.once('data', r));
    }
    socket.end();
  }

  // Stores the interface's settings and reloads the page, waiting until it shows them.
  async showIn(locale, theme) {
    await this.page.evaluate(
      (v) => {
        localStorage.setItem('quorvane.settings', JSON.stringify(v));
        location.reload();
      },
      { theme, length: 20, clipboardSeconds: 60, locale },
    );
    await this.page.waitForFunction(
      (l, th) => document.documentElement.lang === l && document.documentElement.dataset.theme === th && document.querySelector('h1'),
      {},
      locale,
      theme,
    );
  }

  async screenshot(name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, `${name}.png`);
    await this.page.screenshot({ path: file });
    return file;
  }

  async stop() {
    try {
      this.browser.disconnect();
    } catch {
      // The program may have closed the connection first.
    }
    if (this.child.exitCode === null) this.child.kill('SIGTERM');
    const code = await Promise.race([this.child.exited, sleep(5000).then(() => null)]);
    if (code === null) this.child.kill('SIGKILL');
    await this.child.exited;
  }

  // Starts a second process on the same home, as a user opening a file again would.
  launchAgain(args) {
    const env = {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: path.join(this.home, 'data'),
      XDG_CACHE_HOME: path.join(this.home, 'cache'),
      XDG_CONFIG_HOME: path.join(this.home, 'config'),
      XDG_RUNTIME_DIR: path.join(this.home, 'run'),
      QVN_E2E_DIALOGS: path.join(this.home, 'dialogs'),
      QTWEBENGINE_DISABLE_SANDBOX: '1',
    };
    return new Promise((resolve) => {
      const child = spawn(PROGRAM, args, { env, stdio: 'ignore', cwd: path.join(this.home, 'files') });
      child.on('exit', (code) => resolve(code));
    });
  }
}

module.exports = { App, makeHome, until, sleep, ROOT };
