// Runs the peer engine (@ghostery/adblocker) on the same lists and request corpus, with
// the same measurements as shield_bench.
//
//   node peer.mjs CORPUS.tsv DECISIONS_OUT FILTERS_OUT LIST...
//
// Writes one decision per request ('B' blocked, 'A' spared by an exception, '-'
// neither), the list line behind each decision (for explaining disagreements), and
// prints a JSON object with the figures.
import fs from 'node:fs';
import { FiltersEngine, Request } from '@ghostery/adblocker';

const [corpusPath, decisionsOut, filtersOut, ...lists] = process.argv.slice(2);
const text = lists.map((list) => fs.readFileSync(list, 'utf8')).join('\n');
const config = { loadCosmeticFilters: true, loadNetworkFilters: true };

// Parse the lists the way an extension does at start-up; the median of several runs.
const loads = [];
const loadCpus = [];
let engine;
for (let i = 0; i < 5; i++) {
  const start = process.hrtime.bigint();
  const cpu = process.cpuUsage();
  engine = FiltersEngine.parse(text, config);
  loads.push(Number(process.hrtime.bigint() - start) / 1e6);
  const used = process.cpuUsage(cpu);
  loadCpus.push((used.user + used.system) / 1e3);
}
loads.sort((a, b) => a - b);
loadCpus.sort((a, b) => a - b);

const requests = fs.readFileSync(corpusPath, 'utf8').split('\n').filter(Boolean).map((line) => {
  const [url, type, sourceUrl] = line.split('\t');
  return { url, type, sourceUrl };
});

function decide(details) {
  const result = engine.match(Request.fromRawDetails(details));
  return result.match ? 'B' : result.exception ? 'A' : '-';
}

// A first pass lets the JIT settle; the second is timed, request by request.
const decisions = requests.map(decide);
const times = new Float64Array(requests.length);
for (let i = 0; i < requests.length; i++) {
  const start = process.hrtime.bigint();
  const decision = decide(requests[i]);
  times[i] = Number(process.hrtime.bigint() - start);
  if (decision !== decisions[i]) throw new Error('the peer answered one request two ways');
}
const sorted = Float64Array.from(times).sort();
const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];

// The list lines behind the decisions, from an engine that keeps them.
const debug = FiltersEngine.parse(text, { ...config, debug: true });
const filters = requests.map((details) => {
  const result = debug.match(Request.fromRawDetails(details));
  const filter = result.exception || result.filter;
  return filter ? (filter.rawLine || filter.toString()) : '';
});

fs.writeFileSync(decisionsOut, decisions.join(''));
fs.writeFileSync(filtersOut, filters.join('\n') + '\n');
console.log(JSON.stringify({
  requests: requests.length,
  median_ns: at(0.5),
  q1_ns: at(0.25),
  q3_ns: at(0.75),
  p99_ns: at(0.99),
  mean_ns: times.reduce((a, b) => a + b, 0) / times.length,
  load_ms: loads[Math.floor(loads.length / 2)],
  load_q1_ms: loads[Math.floor(loads.length / 4)],
  load_q3_ms: loads[Math.floor(loads.length * 3 / 4)],
  load_cpu_ms: loadCpus[Math.floor(loadCpus.length / 2)],
  blocked: decisions.filter((d) => d === 'B').length,
}));
