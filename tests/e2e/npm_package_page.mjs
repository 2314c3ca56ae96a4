// The page half of npm_package.sh: serves PROJECT, the project that
// installed the package's tarball, whose index.html runs the README's page
// example, presses its button in headless Chromium, and waits for the song's
// rows to go by in the title. Usage: node npm_package_page.mjs PROJECT
import { serve } from '../../web/serve.mjs';
import { runInChromium } from './lib/chromium.mjs';

const [project] = process.argv.slice(2);

runInChromium(async (open) => {
  const server = await serve(project);
  try {
    const page = await open(`http://127.0.0.1:${server.address().port}/`);
    await page.until(`document.readyState === 'complete' && document.querySelector('button').onclick`, 'the example');
    await page.evaluate(`document.querySelector('button').click()`, true);
    const title = await page.until(`(t => /row [1-9]/.test(t) && t)(document.title)`, 'the rows to go by');
    console.log(`ok: the README's page example plays the installed package's node: ${title}`);
  } finally {
    server.close();
  }
});
