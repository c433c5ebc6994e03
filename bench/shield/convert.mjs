// Converts filter lists in the public list syntax into a shield rule file, for the
// benchmark only (the app ships its own converter).
//
//   node convert.mjs OUT.rules SOURCES.tsv LIST...
//
// Writes the rule file, a table of every network record with the list line it came
// from (so that the comparison can name the rule behind a decision), and prints what
// was left out and why on standard error.
//
// What the rule file cannot say, and therefore differs from the list's meaning:
// - regular-expression filters, and options such as redirect, csp, removeparam,
//   header, denyallow, to/from, method: left out;
// - whole-page allow rules ($document on an exception): left out;
// - domain lists that mix included and excluded domains keep only the included ones;
// - a type list that joins sub-frames with other kinds matches main frames too;
// - element-hiding exceptions only exempt domains from generic selectors; procedural
//   and scriptlet filters are left out;
// - $elemhide exceptions turn off generic hiding only.
import fs from 'node:fs';

const [out, sourcesOut, ...lists] = process.argv.slice(2);
if (!out || !sourcesOut || lists.length === 0) {
  console.error('usage: node convert.mjs OUT.rules SOURCES.tsv LIST...');
  process.exit(2);
}

const TYPE = {
  script: 0x001, image: 0x002, stylesheet: 0x004, css: 0x004, font: 0x008, media: 0x010,
  xmlhttprequest: 0x020, xhr: 0x020, websocket: 0x040, ping: 0x080, beacon: 0x080,
  other: 0x100, object: 0x100, 'object-subrequest': 0x100, subdocument: 0x200,
  frame: 0x200, document: 0x200, doc: 0x200, popup: 0x400,
};
const EVERY_TYPE = 0x3ff & ~0x400;
const HOST_ANCHOR = 0x01, START_ANCHOR = 0x02, END_ANCHOR = 0x04, MATCH_CASE = 0x08;
const SAME_SITE = 0x10, CROSS_SITE = 0x20, MAIN_FRAME = 0x40, SUB_FRAME = 0x80;

const skipped = new Map();
function skip(reason) {
  skipped.set(reason, (skipped.get(reason) || 0) + 1);
  return null;
}

// Options that only change what happens to a matched request, which the rule file has
// no way to say: the rule is left out.
const UNSUPPORTED = new Set([
  'redirect', 'redirect-rule', 'csp', 'removeparam', 'rewrite', 'replace', 'header',
  'permissions', 'denyallow', 'to', 'from', 'method', 'all', 'empty', 'mp4', 'cname',
  'genericblock', 'specifichide', 'shide', 'inline-script', 'inline-font', 'popunder',
  'webrtc', 'sitekey', 'strict1p', 'strict3p', 'urlskip', 'uritransform', 'urltransform',
  'ipaddress', 'reason', 'elemhide-exception',
]);

// The domain list of a $domain= option: included domains, or only excluded ones.
function domainField(value) {
  const items = value.split('|').filter(Boolean);
  if (items.some((d) => d.endsWith('.*') || d.startsWith('/'))) return undefined;
  const included = items.filter((d) => !d.startsWith('~'));
  if (included.length > 0) return included.join(',');
  return '~' + items.map((d) => d.slice(1)).join(',');
}

// Returns a record line or null.
function network(line) {
  let text = line;
  const allow = text.startsWith('@@');
  if (allow) text = text.slice(2);

  let options = [];
  const optionsAt = text.search(/\$(~?[\w-]+(?:=[^,]*)?(?:,~?[\w-]+(?:=[^,]*)?)*)$/);
  if (optionsAt >= 0 && !(text.startsWith('/') && text.lastIndexOf('/') > optionsAt)) {
    options = text.slice(optionsAt + 1).split(',');
    text = text.slice(0, optionsAt);
  }

  let types = 0, negatedTypes = 0, flags = 0, domains = '', important = false;
  let genericHide = false, frame = 0;
  for (const option of options) {
    const [rawName, value] = option.split(/=(.*)/s);
    const negated = rawName.startsWith('~');
    const name = negated ? rawName.slice(1) : rawName;
    if (name in TYPE) {
      if (negated) {
        negatedTypes |= TYPE[name];
      } else {
        types |= TYPE[name];
        if (name === 'subdocument' || name === 'frame') frame |= SUB_FRAME;
        if (name === 'document' || name === 'doc') {
          if (allow) return skip('whole-page allow rule ($document on an exception)');
          frame |= MAIN_FRAME;
        }
      }
    } else if (name === 'third-party' || name === '3p') {
      flags |= negated ? SAME_SITE : CROSS_SITE;
    } else if (name === 'first-party' || name === '1p') {
      flags |= negated ? CROSS_SITE : SAME_SITE;
    } else if (name === 'match-case') {
      flags |= MATCH_CASE;
    } else if (name === 'domain') {
      domains = domainField(value || '');
      if (domains === undefined) return skip('entity or regex domain');
    } else if (name === 'important') {
      important = true;
    } else if (name === 'generichide' || name === 'ghide' || name === 'elemhide' || name === 'ehide') {
      genericHide = true;
    } else if (name === 'badfilter') {
      return skip('badfilter (applied)');
    } else if (UNSUPPORTED.has(name)) {
      return skip(`option ${name}`);
    } else {
      return skip(`unknown option ${name}`);
    }
  }
  if (types === 0 && negatedTypes !== 0) types = EVERY_TYPE & ~negatedTypes;
  // Sub-frame and main-frame conditions only hold when documents are all the rule is for.
  if (frame === (MAIN_FRAME | SUB_FRAME) || (types & ~0x600) !== 0) frame = 0;
  flags |= frame;

  if (text.length >= 2 && text.startsWith('/') && text.endsWith('/')) return skip('regular expression');
  if (text.startsWith('||')) {
    flags |= HOST_ANCHOR;
    text = text.slice(2);
  } else if (text.startsWith('|')) {
    flags |= START_ANCHOR;
    text = text.slice(1);
  }
  if (text.endsWith('|') && !text.endsWith('^|')) {
    flags |= END_ANCHOR;
    text = text.slice(0, -1);
  }
  if (!(flags & (HOST_ANCHOR | START_ANCHOR))) text = text.replace(/^\*+/, '');
  if (!(flags & END_ANCHOR)) text = text.replace(/\*+$/, '');
  // A final '^' also matches the end of the URL; "^|" only a last separator or the end.
  if (text.endsWith('^|')) text = text.slice(0, -2) + '\x03';
  else if (text.endsWith('^') && !(flags & END_ANCHOR)) text = text.slice(0, -1) + '\x02';
  if (/[\t\n\r]/.test(text) || /[\t\n\r]/.test(domains)) return skip('control bytes');

  if (genericHide) {
    if (!allow) return skip('generichide outside an exception');
    return `U\t${flags}\t${domains}\t${text}`;
  }
  const kind = allow ? 'allow' : important ? 'important' : 'block';
  return `N\t${kind}\t${types}\t${flags}\t${domains}\t${text}`;
}

const PROCEDURAL = /:-abp-|:has-text\(|:xpath\(|:matches-css|:upward\(|:remove\(|:style\(|:min-text-length|:watch-attr|:others\(|:matches-path|:matches-attr|:remove-attr|:remove-class|:if\(|:if-not\(|:matches-media|:contains\(/;

const generic = new Set();     // selectors hidden everywhere
const exceptions = new Map();  // selector -> domains excepted by #@#, null: everywhere
const hostRecords = [];
const exemptRecords = [];
const networkRecords = [];   // [record, list line]
const badfilters = new Set();

function cosmetic(domainsText, separator, selector) {
  if (separator === '#?#' || separator === '#@?#' || separator === '#$#' || separator === '#@$#') {
    return skip('extended or snippet hiding filter');
  }
  if (selector.startsWith('+js(') || selector.startsWith('^') || PROCEDURAL.test(selector)) {
    return skip('procedural or scriptlet hiding filter');
  }
  if (/[\t\n\r]/.test(selector)) return skip('control bytes');
  const domains = domainsText ? domainsText.split(',').map((d) => d.trim()).filter(Boolean) : [];
  if (domains.some((d) => d.includes('*') || d.startsWith('/'))) return skip('entity or regex domain');
  const included = domains.filter((d) => !d.startsWith('~'));
  const excluded = domains.filter((d) => d.startsWith('~')).map((d) => d.slice(1));
  if (separator === '#@#') {
    const known = exceptions.get(selector);
    if (included.length === 0) exceptions.set(selector, null);  // excepted everywhere
    else if (known !== null) exceptions.set(selector, [...(known || []), ...included]);
    return null;
  }
  if (included.length > 0) {
    for (const host of included) hostRecords.push(`H\t${host}\t${selector}`);
  } else if (excluded.length > 0) {
    exemptRecords.push(`S\t${excluded.join(',')}\t${selector}`);
  } else {
    generic.add(selector);
  }
  return null;
}

const lines = lists.flatMap((list) => fs.readFileSync(list, 'utf8').split(/\r?\n/));
for (const raw of lines) {
  const line = raw.trim();
  if (line.endsWith('$badfilter') || line.includes('$badfilter,') || line.includes(',badfilter')) {
    badfilters.add(line.replace(/(\$|,)badfilter/, '').replace(/\$$/, ''));
  }
}

for (const raw of lines) {
  const line = raw.trim();
  if (!line || line.startsWith('!') || line.startsWith('[')) continue;
  if (badfilters.has(line)) {
    skip('disabled by badfilter');
    continue;
  }
  const hiding = line.match(/^([^/|@"!]*?)(#@?[?$%]?#)(.+)$/);
  if (hiding) {
    cosmetic(hiding[1], hiding[2], hiding[3]);
    continue;
  }
  const record = network(line);
  if (record) networkRecords.push([record, line]);
}

const records = ['DIZOVEREZ1'];
const exemptFromGeneric = [];
for (const selector of generic) {
  const excepted = exceptions.get(selector);
  if (excepted === null) continue;
  if (excepted === undefined) records.push(`G\t${selector}`);
  else exemptFromGeneric.push(`S\t${excepted.join(',')}\t${selector}`);
}
records.push(...hostRecords, ...exemptRecords, ...exemptFromGeneric);
for (const [record] of networkRecords) records.push(record);
fs.writeFileSync(out, records.join('\n') + '\n');

// Network records per table, in file order: a rule's id is its row among its kind's.
fs.writeFileSync(sourcesOut, networkRecords.map(([record, line]) => {
  const kind = record.startsWith('U') ? 'generichide' : record.split('\t')[1];
  return `${kind}\t${line}`;
}).join('\n') + '\n');

const kept = networkRecords.length;
console.error(`convert: ${kept} network records, ${records.length - 1 - kept} hiding records`);
for (const [reason, count] of [...skipped].sort((a, b) => b[1] - a[1])) {
  console.error(`convert: left out ${count} (${reason})`);
}
