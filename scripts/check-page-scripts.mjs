// Reads every page script (each .js file under engine/ and platform/) with node --check,
// so that a syntax error fails the tests instead of a page. The scripts run in pages and
// workers, never in Node; only their syntax is checked here.
//   node scripts/check-page-scripts.mjs
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');

function scriptsUnder(folder) {
  const found = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) found.push(...scriptsUnder(path));
    else if (entry.isFile() && entry.name.endsWith('.js')) found.push(path);
  }
  return found;
}

const scripts = ['engine', 'platform'].flatMap((folder) => scriptsUnder(join(root, folder))).sort();
if (scripts.length === 0) {
  console.error('check-page-scripts: no .js files found under engine/ and platform/');
  process.exit(1);
}
let failed = 0;
for (const script of scripts) {
  const check = spawnSync(process.execPath, ['--check', script], { encoding: 'utf8' });
  if (check.status !== 0) {
    failed += 1;
    process.stderr.write(check.stderr || `${relative(root, script)}: node --check failed\n`);
  }
}
if (failed) {
  console.error(`check-page-scripts: ${failed} of ${scripts.length} scripts do not parse`);
  process.exit(1);
}
console.log(`check-page-scripts: ${scripts.length} scripts parse`);
