// Reads every page script (each .js file under engine/ and platform/) with node --check,
// so that a syntax error fails the tests instead of a page. The scripts run in pages and
// workers, never in Node; only their syntax is checked here.
//   node scripts/check-page-scripts.mjs
import { execFile } from 'node:child_process';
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
// A few checks at a time: each is a Node process of its own.
const kParallel = 4;
const check = (script) => new Promise((resolve) => {
  execFile(process.execPath, ['--check', script], (error, stdout, stderr) => {
    resolve(error ? stderr || `${relative(root, script)}: node --check failed\n` : null);
  });
});
const failures = [];
let next = 0;
const worker = async () => {
  while (next < scripts.length) {
    const failure = await check(scripts[next++]);
    if (failure) failures.push(failure);
  }
};
await Promise.all(Array.from({ length: kParallel }, worker));
if (failures.length) {
  for (const failure of failures) process.stderr.write(failure);
  console.error(`check-page-scripts: ${failures.length} of ${scripts.length} scripts do not parse`);
  process.exit(1);
}
console.log(`check-page-scripts: ${scripts.length} scripts parse`);
