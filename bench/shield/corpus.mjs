// Generates the benchmark's request corpus: one request per line, URL, type and page
// URL separated by tabs. Deterministic for a given count and set of lists.
//
//   node corpus.mjs OUT.tsv COUNT LIST...
//
// The requests imitate what pages load: resources of the page's own site, third-party
// hosts that the lists name (trackers, ad servers), paths that the lists' generic rules
// aim at, and ordinary CDN traffic that no rule should touch. Hosts and paths are taken
// from the lists themselves, so that both engines have real work on every kind of rule;
// the lists are read at run time and never copied.
import fs from 'node:fs';

const [out, countText, ...lists] = process.argv.slice(2);
const count = Number(countText);
if (!out || !(count > 0) || lists.length === 0) {
  console.error('usage: node corpus.mjs OUT.tsv COUNT LIST...');
  process.exit(2);
}

// mulberry32: small, fast and reproducible.
let seed = 0x5eed1e55;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(random() * n);
const pick = (items) => items[below(items.length)];
const chance = (p) => random() < p;

const WORDS = [
  'news', 'article', 'story', 'world', 'sport', 'video', 'player', 'assets', 'static', 'img',
  'images', 'media', 'css', 'js', 'lib', 'vendor', 'bundle', 'main', 'app', 'common', 'core',
  'theme', 'styles', 'fonts', 'icons', 'logo', 'thumb', 'photo', 'gallery', 'user', 'profile',
  'api', 'v1', 'v2', 'v3', 'data', 'feed', 'search', 'comments', 'content', 'page', 'home',
  'index', 'latest', 'popular', 'weather', 'travel', 'food', 'tech', 'science', 'health',
  'cdn', 'cache', 'build', 'dist', 'release', 'chunk', 'runtime', 'polyfill', 'jquery',
  'react', 'embed', 'widget', 'share', 'social', 'login', 'account', 'cart', 'product',
  'shop', 'checkout', 'review', 'rating', 'map', 'graph', 'chart', 'upload', 'download',
];
// Words that filter rules tend to aim at; used now and then.
const AD_WORDS = ['ads', 'ad', 'advert', 'banner', 'sponsor', 'track', 'tracking', 'pixel',
  'analytics', 'beacon', 'collect', 'stats', 'metrics', 'promo', 'affiliate', 'pagead', 'prebid'];
const TLDS = ['com', 'com', 'com', 'net', 'org', 'de', 'co.uk', 'fr', 'io', 'com.au', 'nl', 'it'];
const CDN_HOSTS = [
  'fonts.gstatic.com', 'fonts.googleapis.com', 'ajax.googleapis.com', 'cdnjs.cloudflare.com',
  'cdn.jsdelivr.net', 'unpkg.com', 'i.ytimg.com', 'upload.wikimedia.org', 'images.unsplash.com',
  'static.xx.fbcdn.net', 's3.amazonaws.com', 'd2v9y0dukr6mq2.cloudfront.net',
  'code.jquery.com', 'maxcdn.bootstrapcdn.com', 'use.typekit.net', 'i.imgur.com',
  'pbs.twimg.com', 'media.giphy.com', 'avatars.githubusercontent.com', 'www.gstatic.com',
];
const TYPES = [
  ['image', 34], ['script', 24], ['xmlhttprequest', 12], ['stylesheet', 8], ['font', 4],
  ['sub_frame', 4], ['main_frame', 4], ['media', 2], ['ping', 3], ['other', 5],
];
const EXTENSIONS = {
  image: ['png', 'jpg', 'gif', 'webp', 'svg', ''], script: ['js', 'js', 'min.js', ''],
  stylesheet: ['css', 'min.css'], font: ['woff2', 'woff', 'ttf'], media: ['mp4', 'webm', 'mp3', 'm3u8'],
  xmlhttprequest: ['json', ''], sub_frame: ['html', ''], main_frame: ['html', ''], ping: [''], other: ['', 'xml', 'txt'],
};

function weighted(table) {
  const total = table.reduce((sum, [, w]) => sum + w, 0);
  let roll = random() * total;
  for (const [item, w] of table) {
    if ((roll -= w) < 0) return item;
  }
  return table[0][0];
}

// What the lists offer: hosts of host-anchored rules, paths of generic rules and the
// domains that site-specific rules name.
const ruleHosts = new Set();
const rulePaths = [];
const ruleSites = new Set();
const HOST = /^[a-z0-9][a-z0-9.-]*\.[a-z]{2,}$/;
for (const list of lists) {
  for (const raw of fs.readFileSync(list, 'utf8').split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line.startsWith('!') || line.startsWith('[')) continue;
    const hiding = line.match(/^([^/|@"!]*?)#@?[?$%]?#/);
    if (hiding) {
      for (const d of hiding[1].split(',')) if (HOST.test(d)) ruleSites.add(d);
      continue;
    }
    const body = line.replace(/^@@/, '');
    const dollar = body.lastIndexOf('$');
    const pattern = dollar > 0 ? body.slice(0, dollar) : body;
    const options = dollar > 0 ? body.slice(dollar + 1) : '';
    const domains = options.match(/domain=([^,]*)/);
    if (domains) for (const d of domains[1].split('|')) if (HOST.test(d)) ruleSites.add(d);
    if (pattern.startsWith('||')) {
      const host = pattern.slice(2).split(/[\^/*$|:]/)[0];
      if (HOST.test(host)) ruleHosts.add(host);
    } else if (/^\|?[-/_.=?&a-z0-9*^]{4,60}\|?$/i.test(pattern) && !line.startsWith('@@')) {
      rulePaths.push(pattern);
    }
  }
}
const hosts = [...ruleHosts];
const sites = [...ruleSites];

function word() {
  return chance(0.06) ? pick(AD_WORDS) : pick(WORDS);
}
function token(length) {
  const alphabet = 'abcdefghijklmnopqrstuvwxyz0123456789';
  let text = '';
  for (let i = 0; i < length; i++) text += alphabet[below(alphabet.length)];
  return text;
}
function syntheticSite() {
  return `${pick(WORDS)}${pick(WORDS)}${chance(0.3) ? below(100) : ''}.${pick(TLDS)}`;
}
function path(type) {
  const segments = [];
  for (let i = 1 + below(4); i > 0; i--) segments.push(chance(0.15) ? token(6 + below(20)) : word());
  const ext = pick(EXTENSIONS[type]);
  const file = chance(0.3) ? token(8 + below(24)) : word();
  return '/' + segments.join('/') + '/' + file + (ext ? '.' + ext : '');
}
function query(pageUrl) {
  if (chance(0.5)) return '';
  const parts = [];
  for (let i = 1 + below(6); i > 0; i--) {
    const value = chance(0.2) ? encodeURIComponent(pageUrl) : token(4 + below(28));
    parts.push(`${chance(0.1) ? pick(AD_WORDS) : pick(WORDS)}=${value}`);
  }
  // A few long query strings, as trackers send.
  if (chance(0.02)) parts.push(`d=${token(600 + below(2400))}`);
  return '?' + parts.join('&');
}
// A URL that a generic rule aims at: the rule's text with its wildcards filled in.
function fromRule(host) {
  let text = pick(rulePaths)
    .replace(/^\|/, '').replace(/\|$/, '')
    .replace(/\*/g, () => word())
    .replace(/\^/g, () => pick(['/', '?', '&']));
  if (!text.startsWith('/')) text = '/' + word() + (text.match(/^[a-z0-9]/i) ? '/' : '') + text;
  return `https://${host}${text}`;
}

const rows = [];
for (let i = 0; i < count; i++) {
  const site = chance(0.4) && sites.length ? pick(sites) : syntheticSite();
  const pageHost = chance(0.5) && !site.startsWith('www.') ? `www.${site}` : site;
  const pageUrl = `https://${pageHost}${chance(0.3) ? '/' : path('main_frame')}`;
  const type = weighted(TYPES);
  let url;
  if (type === 'main_frame') {
    url = pageUrl + query(pageUrl);
    rows.push(`${url}\t${type}\t${url}`);
    continue;
  }
  const roll = random();
  if (roll < 0.35) {
    url = `https://${pick(['www', 'static', 'cdn', 'img', 'media', 'api'])}.${site}${path(type)}`;
  } else if (roll < 0.60 && hosts.length) {
    url = `https://${pick(hosts)}${path(type)}`;
  } else if (roll < 0.75 && rulePaths.length) {
    url = fromRule(chance(0.5) ? `cdn.${site}` : pick(CDN_HOSTS));
  } else {
    url = `https://${pick(CDN_HOSTS)}${path(type)}`;
  }
  url += query(pageUrl);
  rows.push(`${url}\t${type}\t${pageUrl}`);
}
fs.writeFileSync(out, rows.join('\n') + '\n');
console.error(`corpus: ${rows.length} requests (${hosts.length} rule hosts, ${rulePaths.length} rule paths, ${sites.length} rule sites)`);
