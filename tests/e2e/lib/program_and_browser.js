// The program and a browser that the tests of one file share: started before the first test,
// closed after the last. node's test runner runs each test file in its own process, so the
// two bindings below belong to that one file.
import { after, before } from 'node:test';
import { launchBrowser } from './browser.js';
import { startServer } from './server.js';

export let server;
export let browser;

// `options` go to startServer. node 20 starts a file's top-level before hooks without waiting
// for one another, so set-up that needs the running program cannot go in a second hook: such
// a file starts the program in its own hook instead.
export function withProgramAndBrowser(options) {
  before(async () => {
    server = await startServer(options);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });
}
