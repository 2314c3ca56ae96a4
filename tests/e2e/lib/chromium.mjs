// Headless Chromium for the browser tests, driven over the DevTools protocol
// on a pipe (no packages needed). runInChromium(main) starts the browser,
// awaits main(open), where `await open(url)` gives a page with evaluate,
// until and screenshot, and ends the process: status 0, or 1 with the
// failure and what the browser said, or 1 after TIMEOUT_MS.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const TIMEOUT_MS = 120000;

export const fail = (text) => {
  throw new Error(text);
};

export function runInChromium(main) {
  const profile = mkdtempSync(join(tmpdir(), 'zimla-chromium-'));
  const browser = spawn('chromium', ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
    '--mute-audio', '--disable-crash-reporter', '--disable-breakpad', '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`,
    '--remote-debugging-pipe', '--window-size=800,600', 'about:blank'],
    // A group of its own: its helper processes end with it.
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], detached: true });
  let browserLog = '';
  browser.stderr.on('data', (chunk) => (browserLog = (browserLog + chunk).slice(-20000)));
  // Ends the browser's whole process group and the test; the profile goes
  // once no process of the group can write to it any more.
  async function end(status) {
    const alive = () => {
      try {
        process.kill(-browser.pid, 0);
        return true;
      } catch {
        return false;
      }
    };
    if (alive()) process.kill(-browser.pid, 'SIGKILL');
    for (let i = 0; i < 100 && alive(); ++i) await new Promise((resolve) => setTimeout(resolve, 50));
    rmSync(profile, { recursive: true, force: true });
    process.exit(status);
  }
  process.on('SIGTERM', () => end(1));

  let nextId = 1;
  const waiting = new Map();
  let received = '';
  browser.stdio[4].on('data', (chunk) => {
    received += chunk;
    for (let at; (at = received.indexOf('\0')) >= 0;) {
      const message = JSON.parse(received.slice(0, at));
      received = received.slice(at + 1);
      const reply = waiting.get(message.id);
      if (!reply) continue;
      waiting.delete(message.id);
      if (message.error) reply.reject(new Error(`${reply.method}: ${message.error.message}`));
      else reply.resolve(message.result);
    }
  });
  function send(method, params = {}, sessionId) {
    const id = nextId++;
    browser.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId && { sessionId }) }) + '\0');
    return new Promise((resolve, reject) => waiting.set(id, { resolve, reject, method }));
  }

  async function open(url) {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    await send('Page.enable', {}, sessionId);
    await send('Page.navigate', { url }, sessionId);
    // Evaluates an expression in the page and returns its value (awaited).
    async function evaluate(expression, userGesture = false) {
      const { result, exceptionDetails } = await send('Runtime.evaluate',
        { expression, awaitPromise: true, returnByValue: true, userGesture }, sessionId);
      if (exceptionDetails) fail(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
      return result.value;
    }
    // The expression's first true value, polled.
    async function until(expression, what, ms = 20000) {
      for (const start = Date.now(); Date.now() - start < ms;) {
        const value = await evaluate(expression);
        if (value) return value;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      fail(`timed out waiting for ${what}`);
    }
    async function screenshot(file) {
      // The whole page, beyond the window's part of it.
      const { cssContentSize: { width, height } } = await send('Page.getLayoutMetrics', {}, sessionId);
      const clip = { x: 0, y: 0, width, height, scale: 1 };
      const { data } = await send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true, clip }, sessionId);
      writeFileSync(file, Buffer.from(data, 'base64'));
    }
    return { evaluate, until, screenshot };
  }

  const timer = setTimeout(() => {
    console.error(`FAIL: no result within ${TIMEOUT_MS / 1000} s`);
    end(1);
  }, TIMEOUT_MS);
  main(open).then(
    () => {
      clearTimeout(timer);
      end(0);
    },
    (error) => {
      console.error(`FAIL: ${error.message}`);
      // Without a system bus it complains about D-Bus all the time; the rest may tell.
      const said = browserLog.split('\n').filter((line) => line && !line.includes('dbus')).slice(-20);
      if (said.length) console.error(`chromium said:\n${said.join('\n')}`);
      clearTimeout(timer);
      end(1);
    },
  );
}
