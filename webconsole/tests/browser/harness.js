// Starts a real VLServer (SQLite, temporary VL_HOME) and VLWebServer on loopback
// for one test file, and a headless Debian chromium driven by playwright-core.
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const dgram = require('node:dgram');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const BUILD = process.env.VL_BUILD_DIR || path.resolve(__dirname, '../../../build');
const SOURCE_FILES = path.resolve(__dirname, '../../Files');
const ADMIN_PASSWORD = 'browser-' + crypto.randomBytes(6).toString('hex');
// The server's [Ftp] ConsolePassword (the console's login) and [Ftp] Password (the agents').
const FTP_PASSWORD = 'ftp-' + crypto.randomBytes(6).toString('hex');
const CONSOLE_KEY = 'console-' + crypto.randomBytes(16).toString('hex');
const AGENT_FTP_PASSWORD = 'agent-' + FTP_PASSWORD;
// How long a wait for an outcome the programs reach on their own time lasts
// before the outcome is called lost. Every wait ends as soon as its outcome
// comes: this only bounds how long a broken build takes to fail, and it is
// long enough for a machine whose cores are all busy.
const PATIENCE = 120000;
// Starts of a program whose free port another program took meanwhile.
const START_ATTEMPTS = 5;

function freePort(type = 'tcp') {
  return new Promise((resolve, reject) => {
    if (type === 'udp') {
      const s = dgram.createSocket('udp4');
      s.bind(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
      s.on('error', reject);
      return;
    }
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => { const p = srv.address().port; srv.close(() => resolve(p)); });
    srv.on('error', reject);
  });
}

// gone: answers true when waiting longer is of no use (a process ended).
async function waitFor(what, check, ms = PATIENCE, gone = () => false) {
  const end = Date.now() + ms;
  for (;;) {
    try { if (await check()) return; } catch (_) { /* not yet */ }
    if (gone()) throw new Error('gave up waiting for ' + what);
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function copyDir(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const e of fs.readdirSync(from, { withFileTypes: true })) {
    const a = path.join(from, e.name);
    const b = path.join(to, e.name);
    if (e.isDirectory()) copyDir(a, b); else fs.copyFileSync(a, b);
  }
}

// Runs one action that sends an event and waits until its answer is applied.
async function act(page, action) {
  await Promise.all([page.waitForResponse((r) => r.url().endsWith('/event')), action()]);
  await page.waitForSelector('#vl_root:not(.vl-locked)', { state: 'attached' });
}

// A panel of the navigation by its caption.
const panel = (page, caption) =>
  page.locator('details.vl-panel', { has: page.locator('summary', { hasText: caption }) });

// Opens a navigation entry, its panel first when it is closed.
async function open(page, caption, entry) {
  const details = panel(page, caption);
  if (!(await details.getAttribute('open') !== null)) await details.locator('summary').click();
  await act(page, () => details.locator('a.vl-entry', { hasText: entry }).click());
}

// Holds back the answer of the page's next progress poll (its request is
// sent, its answer waits) until the returned function is called: what the
// user does meanwhile races that answer, as on a slow server. progress: the
// poll's control, or the start of its name.
async function holdNextPoll(page, progress = 'WorkProgress') {
  let letGo;
  const gate = new Promise((r) => { letGo = r; });
  let held = null;
  const hold = async (route) => {
    if (held || !route.request().postData().includes(`event=${progress}`)) {
      await route.continue();
      return;
    }
    held = (async () => {
      const answer = await route.fetch();
      await gate;
      await route.fulfill({ response: answer });
    })();
    await held;
  };
  await page.route('**/event', hold);
  await waitFor('a progress poll', async () => held !== null);
  return async () => {
    letGo();
    await held;
    await page.unroute('**/event', hold);
  };
}

class Stack {
  // web: { program: path of VLWebServer or vlwebhost, args: [...] }
  async start(options = {}) {
    this.top = fs.mkdtempSync(path.join(os.tmpdir(), 'vl-browser-'));
    this.serverHome = path.join(this.top, 'server');
    this.webHome = path.join(this.top, 'web');
    this.iniDir = path.join(this.top, 'ini');
    this.runtime = path.join(this.top, 'runtime');
    for (const d of [this.serverHome, this.webHome, this.iniDir, this.runtime]) fs.mkdirSync(d);
    this.appPort = await this.distinct();
    this.ftpPort = await this.distinct();
    this.discoveryPort = await this.distinct('udp');
    this.webPort = await this.distinct();
    const database = options.database ||
      `[DataBase]\nDBType=SQLite\nConnectString=Data Source=vellumark.db\n`;
    this.serverIni = () => database +
      `[Port]\nAppServerPort=${this.appPort}\nFtpServerPort=${this.ftpPort}\n` +
      `[PrintContent]\nPath=content\n[Ftp]\nConsolePassword=${FTP_PASSWORD}\n` +
      `Password=${AGENT_FTP_PASSWORD}\n[Security]\nConsoleKey=${CONSOLE_KEY}\n`;
    fs.writeFileSync(path.join(this.serverHome, 'Config.ini'), this.serverIni());
    this.serverEnv = {
      ...process.env,
      VL_HOME: this.serverHome,
      XDG_RUNTIME_DIR: this.runtime,
      VL_DISCOVERY_ADDR: `127.0.0.1:${this.discoveryPort}`,
      VL_SERVICE_FLAG: '/VLBrowserFlag-' + crypto.randomBytes(8).toString('hex'),
      VL_NAME_LOOKUP: 'loopback',
      VL_ADMIN_PASSWORD: ADMIN_PASSWORD,
      // The tests bring their own paper types.
      VL_SETUP_PAPER_TYPES: '0',
    };
    const setup = spawnSync(path.join(BUILD, 'server/VLServer'), ['--setup'],
      { env: this.serverEnv, encoding: 'utf8' });
    if (setup.status !== 0) throw new Error('VLServer --setup failed: ' + setup.stderr);
    // The tests' agents log in without a client password: the random one
    // --setup writes where it is empty goes again.
    fs.writeFileSync(path.join(this.serverHome, 'Config.ini'), this.serverIni());
    // A fixture the server finds when it starts (a print log written directly);
    // it may also set consoleFtpPort, where the console finds the FTP service.
    if (options.beforeServer) await options.beforeServer(this);
    await this.startServer();
    this.writeVLIni();
    copyDir(SOURCE_FILES, path.join(this.webHome, 'Files'));
    // The manual is made by the build, as scripts/run serves it.
    fs.mkdirSync(path.join(this.webHome, 'Files/Help'), { recursive: true });
    fs.copyFileSync(path.join(BUILD, 'webconsole/Files/Help/help.pdf'),
      path.join(this.webHome, 'Files/Help/help.pdf'));
    fs.writeFileSync(path.join(this.webHome, 'Files/Client/Vellumark_Client_Setup.msi'),
      'installer of the test');
    fs.mkdirSync(path.join(this.webHome, 'Files/Temp'));
    this.webEnv = {
      ...process.env,
      VL_HOME: this.webHome,
      VL_INI_DIR: this.iniDir,
      VL_DISCOVERY_ADDR: `127.0.0.1:${this.discoveryPort}`,
      VL_NAME_LOOKUP: 'loopback',
    };
    const program = options.program || path.join(BUILD, 'webconsole/VLWebServer');
    // The free port was picked seconds ago; another test (or any connection's
    // own end) may have taken it since: then a new port. Only the console's
    // own line naming its port tells that it listens: whoever took the port
    // may answer on it too.
    for (let attempt = 1; ; ++attempt) {
      fs.writeFileSync(path.join(this.webHome, 'Config.ini'),
        `[Port]\nWEBServerPort=${this.webPort}\n[Web]\nBindAddress=127.0.0.1\n` +
        `${options.webSettings || ''}\n[Ftp]\nPassword=${FTP_PASSWORD}\n` +
        `[Security]\nConsoleKey=${CONSOLE_KEY}\n`);
      const args = options.args ? options.args(this) : [];
      this.web = this.spawnLogged(program, args, this.webEnv, 'web');
      this.base = `http://127.0.0.1:${this.webPort}/`;
      if (await this.started(this.web, () => this.web.output.includes(this.base))) break;
      if (attempt === START_ATTEMPTS || !/cannot listen/.test(this.web.output)) {
        throw new Error('the console did not start: ' + this.web.output);
      }
      this.webPort = await this.distinct();
    }

    this.browser = await chromium.launch({
      executablePath: process.env.VL_CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
      headless: true,
    });
    return this;
  }

  spawnLogged(program, args, env, name) {
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    child.output = '';
    child.stdout.on('data', (d) => { child.output += d; });
    child.stderr.on('data', (d) => { child.output += d; });
    child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    child.label = name;
    return child;
  }

  // A free port of its own: a port just closed may be handed out again at once.
  async distinct(kind) {
    if (!this.picked) this.picked = new Set();
    for (;;) {
      const port = await freePort(kind);
      if (!this.picked.has(port)) { this.picked.add(port); return port; }
    }
  }

  // Waits until a program says it has started (true) or ends (false).
  async started(child, said) {
    const ended = () => child.exitCode !== null || child.signalCode !== null;
    try {
      await waitFor(child.label, async () => said(), PATIENCE, ended);
      return true;
    } catch (e) {
      if (ended()) return false;
      throw new Error(`${e.message}: ${child.output}`);
    }
  }

  writeVLIni() {
    fs.writeFileSync(path.join(this.iniDir, 'VL.ini'),
      `[Server]\nIP=127.0.0.1\nAppServerPort=${this.appPort}\nFtpServerPort=${this.consoleFtpPort || this.ftpPort}\n`);
  }

  // Starts VLServer and waits for its own line naming its ports. A port
  // taken by another program meanwhile: the remote-method port ends the
  // start, a taken FTP or discovery port leaves the server running without
  // it; either way it starts again on new ports, and VL.ini follows.
  async startServer() {
    for (let attempt = 1; ; ++attempt) {
      const server = this.spawnLogged(path.join(BUILD, 'server/VLServer'), [], this.serverEnv, 'server');
      this.server = server;
      // Its line, also when it started without FTP or discovery.
      const up = await this.started(server, () => /started in .*\(remote methods on port/.test(server.output));
      const taken = (what) => server.output.split('\n').some((l) => l.includes(what) && /Address already in use/.test(l));
      const moves = { app: taken('remote-method port'), ftp: taken('FTP port'), discovery: taken('discovery (UDP') };
      if (up && !moves.app && !moves.ftp && !moves.discovery) return;
      if (attempt === START_ATTEMPTS || !(moves.app || moves.ftp || moves.discovery)) {
        throw new Error('VLServer did not start: ' + server.output);
      }
      if (!up || server.exitCode === null) {
        server.kill('SIGKILL');
        await server.exited;
      }
      if (moves.app) this.appPort = await this.distinct();
      if (moves.ftp) this.ftpPort = await this.distinct();
      if (moves.discovery) {
        this.discoveryPort = await this.distinct('udp');
        this.serverEnv.VL_DISCOVERY_ADDR = `127.0.0.1:${this.discoveryPort}`;
        if (this.webEnv) this.webEnv.VL_DISCOVERY_ADDR = this.serverEnv.VL_DISCOVERY_ADDR;
      }
      fs.writeFileSync(path.join(this.serverHome, 'Config.ini'), this.serverIni());
      if (fs.existsSync(path.join(this.iniDir, 'VL.ini'))) this.writeVLIni();
    }
  }

  async stopServer() {
    this.server.kill('SIGTERM');
    await this.server.exited;
  }

  // A new page with a client area of the given size; collects script errors.
  async newPage(width = 1280, height = 800) {
    const context = await this.browser.newContext({ viewport: { width, height }, acceptDownloads: true });
    // Every wait of the page ends on its outcome; none assumes an idle machine.
    context.setDefaultTimeout(PATIENCE);
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
    await page.goto(this.base);
    return page;
  }

  // Runs VLServer with options on this server's home (as --setup); answers its output.
  serverCommand(...args) {
    const r = spawnSync(path.join(BUILD, 'server/VLServer'), args, { env: this.serverEnv, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`VLServer ${args.join(' ')} failed: ` + r.stderr);
    return r.stdout;
  }

  // Runs vlagent against this server; answers its output.
  agent(...args) {
    const r = spawnSync(path.join(BUILD, 'tools/vlagent/vlagent'),
      ['--server', `127.0.0.1:${this.appPort}`, ...args], { env: this.serverEnv, encoding: 'utf8' });
    if (r.status !== 0) throw new Error('vlagent failed: ' + r.stderr);
    return r.stdout;
  }

  // A new page logged in as the administrator; its dialogs are collected
  // in page.alerts and accepted (a confirm is dismissed while page.refuseConfirm).
  async loggedIn(width = 1440, height = 900) {
    const page = await this.newPage(width, height);
    page.alerts = [];
    page.on('dialog', async (d) => {
      page.alerts.push(d.message());
      if (d.type() === 'confirm' && page.refuseConfirm) await d.dismiss(); else await d.accept();
    });
    await act(page, () => this.login(page));
    await this.settled(page);
    return page;
  }

  // The home page's charts come one by one, each slot polled until it is in:
  // a test starts once none is loading, so its first click's answer is its own.
  async settled(page) {
    if (!(await page.$('#FormChart'))) return;
    await page.waitForFunction(() => !document.querySelector('#FormChart .vl-chartloading:not([hidden])'));
    await page.waitForSelector('#vl_root:not(.vl-locked)', { state: 'attached' });
  }

  async login(page, password = ADMIN_PASSWORD) {
    await page.fill('#EditLoginUserName', 'Admin');
    await page.fill('#EditLoginPWD', password);
    await page.click('#ButLogin');
  }

  async stop() {
    if (this.browser) await this.browser.close();
    const stuck = [];
    for (const child of [this.web, this.server]) {
      if (child && child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        let timer;
        const ended = await Promise.race([child.exited,
          new Promise((r) => { timer = setTimeout(() => r(null), PATIENCE); })]);
        clearTimeout(timer);
        if (ended === null) {
          child.kill('SIGKILL');
          await child.exited;
          stuck.push(`${child.label} did not end within ${PATIENCE / 1000} s of SIGTERM: ${child.output}`);
        }
      }
    }
    if (this.top) fs.rmSync(this.top, { recursive: true, force: true });
    if (stuck.length) throw new Error(stuck.join('\n'));
  }

  async screenshot(page, name) {
    const dir = process.env.VL_SCREENSHOT_DIR;
    if (dir) await page.screenshot({ path: path.join(dir, name + '.png') });
  }
}

module.exports = { Stack, ADMIN_PASSWORD, FTP_PASSWORD, AGENT_FTP_PASSWORD, BUILD, PATIENCE, waitFor, act, open, holdNextPoll, panel };
