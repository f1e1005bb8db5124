// Starts the real built program in a fresh program folder (a copy of the binary with
// `resources` linked beside it), on free ports, with a known SECRET_KEY; stops it and
// removes the folder afterwards.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = path.resolve(process.env.TESSIVAR_BUILD || path.join(here, '..', '..', '..', 'build'));
export const outputDir = path.resolve(process.env.E2E_OUTPUT || path.join(buildDir, 'e2e-output'));

const START_LIMIT_MS = 30000;
const STOP_LIMIT_MS = 10000;
const running = new Set();
const folders = new Set();

// Whatever happens to the test process, no server or program folder is left behind.
function cleanUp() {
  for (const child of running) { try { child.kill('SIGKILL'); } catch { /* gone */ } }
  if (!process.env.E2E_KEEP) for (const f of folders) fs.rmSync(f, { recursive: true, force: true });
}
process.on('exit', cleanUp);
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => { cleanUp(); process.exit(1); });

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Accounts written before the first start: an administrator and a plain teacher. The
// passwords are stored plain, as an older account file would hold them.
export const ACCOUNTS = {
  teach: { username: 'teach', name: '王老师', password: 'teach-pass-1', role: 'admin', subject: '语文' },
  zhang: { username: 'zhang', name: '张老师', password: 'zhang-pass-1', role: 'teacher', subject: '数学' },
};

// `freshAccounts`: no account file, as at the very first start of a new installation.
export async function startServer({ env = {}, freshAccounts = false } = {}) {
  const binary = path.join(buildDir, 'tessivar');
  if (!fs.existsSync(binary)) throw new Error(`the program is not built: ${binary}`);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-e2e-'));
  folders.add(folder);
  fs.copyFileSync(binary, path.join(folder, 'tessivar'));
  fs.chmodSync(path.join(folder, 'tessivar'), 0o755);
  fs.symlinkSync(path.join(buildDir, 'resources'), path.join(folder, 'resources'));
  fs.mkdirSync(path.join(folder, 'web', 'data'), { recursive: true });
  const now = '2025-01-01T08:00:00';
  if (!freshAccounts) fs.writeFileSync(path.join(folder, 'web', 'data', 'accounts.json'), JSON.stringify({
    teachers: Object.values(ACCOUNTS).map((a) => ({
      ...a, phone: '', email: '', organization: '', user_key: '', createdAt: now, updatedAt: now,
    })),
    students: [],
    classes: [],
  }, null, 2));

  const port = await freePort();
  let httpsPort = await freePort();
  while (httpsPort === port) httpsPort = await freePort();
  const secret = `e2e-secret-${process.pid}-${Date.now()}`;
  const childEnv = { ...process.env, ...env, HTTP_PORT: String(port), HTTPS_PORT: String(httpsPort), SECRET_KEY: secret };
  // Console mode: no desktop window in the tests.
  delete childEnv.DISPLAY;
  delete childEnv.WAYLAND_DISPLAY;
  const logPath = path.join(folder, 'program-output.log');
  const log = fs.openSync(logPath, 'a');
  const child = spawn(path.join(folder, 'tessivar'), [], { cwd: folder, env: childEnv, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  running.add(child);
  let exited = null;
  const exitPromise = new Promise((resolve) => child.on('exit', (code, signal) => { exited = { code, signal }; running.delete(child); resolve(exited); }));

  const url = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + START_LIMIT_MS;
  for (;;) {
    if (exited) throw new Error(`the program ended at start (${JSON.stringify(exited)}):\n${fs.readFileSync(logPath, 'utf8')}`);
    try {
      const r = await fetch(`${url}/`, { signal: AbortSignal.timeout(2000) });
      if (r.ok) break;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`the program did not answer within ${START_LIMIT_MS} ms:\n${fs.readFileSync(logPath, 'utf8')}`);
    }
    await sleep(100);
  }

  async function stop() {
    if (!exited) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_LIMIT_MS);
      await exitPromise;
      clearTimeout(timer);
    }
    if (!process.env.E2E_KEEP) fs.rmSync(folder, { recursive: true, force: true });
    folders.delete(folder);
  }

  return { url, port, folder, secret, logPath, stop, log: () => fs.readFileSync(logPath, 'utf8') };
}
