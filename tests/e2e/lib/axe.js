// axe-core (pinned in package-lock.json) run inside the page: serious and critical findings
// fail the scenario, with each rule, its help text and the elements it found.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

export async function accessibilityFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe !== 'undefined'))) {
    await page.addScriptTag({ content: axeSource });
  }
  const result = await page.evaluate(async () => window.axe.run(document, {
    resultTypes: ['violations'],
  }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.help} — ${v.nodes.slice(0, 5).map((n) => n.target.join(' ')).join(', ')}`);
}

export async function assertAccessible(page, label) {
  const findings = await accessibilityFindings(page);
  if (findings.length) throw new Error(`accessibility findings on ${label} (${page.url()}):\n${findings.join('\n')}`);
}
