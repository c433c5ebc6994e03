// Compares the two engines' runs and explains every request on which they decide
// differently, then prints the benchmark's summary line.
//
//   node compare.mjs WORK_DIR BENCH_BINARY
//
// WORK_DIR holds what the other steps wrote: lists.rules, sources.tsv, corpus.tsv,
// ours.json, ours.txt, peer.json, peer.txt and peer-filters.txt.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { getDomain } from 'tldts-experimental';

const [work, benchBinary] = process.argv.slice(2);
const read = (name) => fs.readFileSync(path.join(work, name), 'utf8');
const ours = JSON.parse(read('ours.json'));
const peer = JSON.parse(read('peer.json'));
const ourDecisions = read('ours.txt');
const peerDecisions = read('peer.txt');
const peerFilters = read('peer-filters.txt').split('\n');
const corpus = read('corpus.tsv').split('\n');

// The list line of every rule, per table, by rule id.
const sources = { block: [], allow: [], important: [] };
for (const line of read('sources.tsv').split('\n')) {
  const tab = line.indexOf('\t');
  const kind = line.slice(0, tab);
  if (kind in sources) sources[kind].push(line.slice(tab + 1));
}

// The engine's simplified registrable domain, to tell where it differs from the full
// public suffix list that the peer uses.
const SUFFIXES = new Set(('co.uk org.uk ac.uk gov.uk me.uk net.uk co.jp ne.jp or.jp ac.jp go.jp ' +
  'com.au net.au org.au edu.au gov.au co.nz net.nz org.nz co.kr or.kr ne.kr co.in net.in org.in ' +
  'com.br net.br org.br com.cn net.cn org.cn gov.cn com.tw org.tw com.hk org.hk com.sg com.my ' +
  'co.id co.th co.il co.za com.mx com.ar com.tr com.ua com.ru com.pl com.sa com.eg co.ve ' +
  'github.io gitlab.io netlify.app herokuapp.com appspot.com blogspot.com pages.dev vercel.app ' +
  'firebaseapp.com azurewebsites.net workers.dev cloudfront.net myshopify.com').split(' '));
function site(host) {
  const labels = host.split('.');
  if (labels.length < 3) return host;
  const two = labels.slice(-2).join('.');
  return SUFFIXES.has(two) ? labels.slice(-3).join('.') : two;
}
const hostOf = (url) => { try { return new URL(url).hostname; } catch { return ''; } };

const options = (filter) => {
  const at = filter.lastIndexOf('$');
  return at < 0 ? [] : filter.slice(at + 1).split(',');
};
const has = (filter, name) => options(filter).some((o) => o === name || o.startsWith(name + '='));

// Why the engines differ on one request, as far as the rule format explains it.
function reason(index, ourRule) {
  const [url, type, pageUrl] = corpus[index].split('\t');
  const peerFilter = peerFilters[index] || '';
  const blockedByUs = ourDecisions[index] === 'B';
  const filter = blockedByUs ? ourRule : peerFilter;
  const partyRule = has(filter, 'third-party') || has(filter, '~third-party') || has(filter, '1p') || has(filter, '3p') || has(filter, 'first-party');
  if (partyRule && (site(hostOf(url)) === site(hostOf(pageUrl))) !== (getDomain(hostOf(url)) === getDomain(hostOf(pageUrl)))) {
    return 'registrable domain: simplified suffix table against the full public suffix list';
  }
  if (!blockedByUs) {
    if (/^(@@)?\/.*\/(\$.*)?$/.test(peerFilter)) return 'regular-expression rule (not in the rule format)';
    if (options(peerFilter).some((o) => o === 'object' || o === '~object')) return 'object and other requests share one type bit';
    const domains = options(peerFilter).find((o) => o.startsWith('domain='));
    if (domains && domains.includes('~') && /\|[^~]|=[^~]/.test(domains)) return 'mixed domain list: excluded domains dropped';
    if (peerDecisions[index] === 'A' || ourDecisions[index] === 'A') return `exception differs: ${peerFilter}`;
    return `peer only: ${peerFilter}`;
  }
  if (has(ourRule, 'popup')) return 'rule with $popup (the peer leaves such rules out)';
  if (has(ourRule, 'subdocument') && type === 'main_frame') return 'sub-frames joined with other types also match main frames';
  if (peerDecisions[index] === 'A') {
    if (/^@@\/.*\/(\$.*)?$/.test(peerFilter)) return 'regular-expression exception (not in the rule format)';
    if (has(peerFilter, 'document')) return 'whole-page exception (not in the rule format)';
    return `exception only the peer applies: ${peerFilter}`;
  }
  const domains = options(ourRule).find((o) => o.startsWith('domain='));
  if (domains && domains.includes('~') && /\|[^~]|=[^~]/.test(domains)) return 'mixed domain list: excluded domains dropped';
  return `ours only: ${ourRule}`;
}

const differing = [];
for (let i = 0; i < ourDecisions.length; i++) {
  if ((ourDecisions[i] === 'B') !== (peerDecisions[i] === 'B')) differing.push(i);
}
// Which of our rules decided each differing request, by a plain scan in the engine.
const ourRules = new Map();
if (differing.length > 0) {
  const explained = execFileSync(benchBinary, ['explain', path.join(work, 'lists.rules'),
    path.join(work, 'corpus.tsv'), ...differing.slice(0, 5000).map(String)], { encoding: 'utf8' });
  for (const line of explained.split('\n').filter(Boolean)) {
    const [index, ...tables] = line.split('\t');
    for (const entry of tables) {
      const [table, id] = entry.split(':');
      if (id !== '-1' && table !== 'allow') {
        ourRules.set(Number(index), sources[table][Number(id)]);
        break;
      }
    }
  }
}
const reasons = new Map();
for (const index of differing) {
  const why = reason(index, ourRules.get(index) || '');
  const entry = reasons.get(why) || { count: 0, example: corpus[index] };
  entry.count++;
  reasons.set(why, entry);
}

const cut = (text, n) => (text.length > n ? text.slice(0, n - 3) + '...' : text);
const us = (ns) => (ns / 1000).toFixed(2);
console.log(`requests            ${ours.requests} (ours block ${ours.blocked}, peer blocks ${peer.blocked})`);
const quartiles = (side) => `(quartiles ${us(side.q1_ns)} to ${us(side.q3_ns)})`;
console.log(`median match        ours ${us(ours.median_ns)} us ${quartiles(ours)}, ` +
  `peer ${us(peer.median_ns)} us ${quartiles(peer)}`);
console.log(`99th percentile     ours ${us(ours.p99_ns)} us, peer ${us(peer.p99_ns)} us`);
console.log(`mean                ours ${us(ours.mean_ns)} us, peer ${us(peer.mean_ns)} us`);
const loadQuartiles = (side) => `quartiles ${side.load_q1_ms.toFixed(1)} to ${side.load_q3_ms.toFixed(1)}`;
console.log(`load and index      ours ${ours.load_ms.toFixed(1)} ms (rule file, ${loadQuartiles(ours)}), ` +
  `peer ${peer.load_ms.toFixed(1)} ms (lists, ${loadQuartiles(peer)}); ` +
  `processor time ours ${ours.load_cpu_ms.toFixed(1)} ms, peer ${peer.load_cpu_ms.toFixed(1)} ms`);
console.log(`crafted 8 KiB URLs  ours at most ${us(ours.crafted_ns)} us each (repeated tokens, dots, separators)`);
console.log(`engine memory       ${(ours.memory_bytes / 1048576).toFixed(1)} MiB resident (${ours.rules} network rules, ${ours.tokenless} tokenless)`);
console.log(`decided differently ${differing.length} requests:`);
for (const [why, { count, example }] of [...reasons].sort((a, b) => b[1].count - a[1].count)) {
  console.log(`  ${String(count).padStart(6)}  ${cut(why, 110)}`);
  console.log(`          e.g. ${cut(example.replace(/\t/g, '  '), 110)}`);
}

const medianRatio = ours.median_ns / peer.median_ns;
const p99Ratio = ours.p99_ns / peer.p99_ns;
const memory = ours.memory_bytes / 1048576;
const agreement = 100 * (ourDecisions.length - differing.length) / ourDecisions.length;
const verdict = [
  medianRatio <= 0.4 ? null : 'median ratio above 0.4',
  p99Ratio <= 0.25 ? null : 'p99 ratio above 0.25',
  ours.load_ms < 100 ? null : 'load at or above 100 ms',
  memory < 64 ? null : 'memory at or above 64 MiB',
].filter(Boolean);
console.log(verdict.length ? `targets missed: ${verdict.join(', ')}` : 'targets met: median at most 0.4 and p99 at most 0.25 of the peer\'s, load under 100 ms, memory under 64 MiB');
console.log(`shield: median ratio ${medianRatio.toFixed(3)}, p99 ratio ${p99Ratio.toFixed(3)}, ` +
  `load ms ${ours.load_ms.toFixed(1)}, memory MiB ${memory.toFixed(1)}, agreement ${agreement.toFixed(3)}%`);
