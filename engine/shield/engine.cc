// Reading a rule file into an engine and building its token index.
#include "engine/shield/engine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "platform/base/log.h"
#include "platform/base/regular_file.h"

namespace shield {
namespace {

constexpr std::string_view kMagic = "DIZOVEREZ1\n";

// A decimal field, digit after digit, modulo the field's width. Other bytes are not
// refused; they only give another value.
uint32_t Number(std::string_view field, uint32_t modulo_mask) {
  uint32_t value = 0;
  for (unsigned char c : field) {
    value = (value * 10 + static_cast<uint32_t>(c - '0')) & modulo_mask;
  }
  return value;
}

void AppendPattern(std::string& pool, std::string_view pattern, uint8_t flags) {
  if (flags & kMatchCase) {
    pool.append(pattern);
    return;
  }
  size_t at = pool.size();
  pool.resize(at + pattern.size());
  char* out = pool.data() + at;
  for (size_t i = 0; i < pattern.size(); ++i) {
    out[i] = static_cast<char>(LowerAscii(static_cast<unsigned char>(pattern[i])));
  }
}

// ".name" or "#name" with a name of letters, digits, '_' and '-' that does not start
// with a digit: hidden through the simple selector list rather than CSS text.
bool IsSimpleSelector(std::string_view selector) {
  if (selector.size() < 2) return false;
  if (selector[0] != '.' && selector[0] != '#') return false;
  if (IsAsciiDigit(static_cast<unsigned char>(selector[1]))) return false;
  for (size_t i = 1; i < selector.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(selector[i]);
    if (!IsAsciiAlnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

// How often each token hash occurs over the three tables. An open-addressing table of
// hash and count: indexing looks every token up twice, and a node-based map would spend
// most of the load time on cache misses.
class Engine::TokenCounts {
 public:
  TokenCounts() : slots_(1u << 17), mask_(slots_.size() - 1) {}

  // Counts every hash of the list. The table is larger than the caches, so each slot
  // is fetched a few hashes ahead of its use.
  void AddAll(const std::vector<uint32_t>& hashes) {
    for (size_t i = 0; i < hashes.size(); ++i) {
      if (i + kAhead < hashes.size()) Prefetch(hashes[i + kAhead]);
      Entry& entry = Slot(hashes[i]);
      if (entry.count++ == 0 && ++used_ * 2 > slots_.size()) Grow();
    }
  }
  uint32_t Count(uint32_t hash) const { return const_cast<TokenCounts*>(this)->Slot(hash).count; }
  void Prefetch(uint32_t hash) const { __builtin_prefetch(&slots_[Home(hash)]); }

 private:
  static constexpr size_t kAhead = 8;
  struct Entry {
    uint32_t hash = 0;
    uint32_t count = 0;  // 0: free
  };
  size_t Home(uint32_t hash) const { return (hash * 0x9E3779B1u) & mask_; }
  Entry& Slot(uint32_t hash) {
    size_t at = Home(hash);
    while (slots_[at].count != 0 && slots_[at].hash != hash) at = (at + 1) & mask_;
    slots_[at].hash = hash;
    return slots_[at];
  }
  void Grow() {
    std::vector<Entry> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Entry& entry : old) {
      if (entry.count != 0) Slot(entry.hash).count = entry.count;
    }
  }
  std::vector<Entry> slots_;
  size_t mask_;
  size_t used_ = 0;
};

Engine::Engine() : domain_lists_(1) {}

bool Engine::Load(const std::string& path) {
  // The owner names the file: a FIFO or device there must not hold this queue's thread.
  base::RegularFile file = base::RegularFile::Open(path);
  if (!file) {
    base::Log(base::Level::kError, "shield: cannot read rule file %s: %s", path.c_str(),
              base::DescribeFailure(file.failure(), file.error()).c_str());
    return false;
  }
  if (file.size() > kMaxFileBytes) {
    base::Log(base::Level::kError,
              "shield: rule file %s has %zu bytes, more than the %zu MiB limit", path.c_str(),
              file.size(), kMaxFileBytes >> 20);
    return false;
  }
  try {
    // A file that changed size while being read is taken as far as it was read, up to
    // the limit; the magic line and the record framing still decide what is used.
    std::optional<std::string> bytes = file.ReadAll(kMaxFileBytes);
    if (!bytes) {
      base::Log(base::Level::kError, "shield: cannot read rule file %s: %s", path.c_str(),
                base::DescribeFailure(file.failure(), file.error()).c_str());
      return false;
    }
    if (!Read(*bytes)) {
      base::Log(base::Level::kError,
                "shield: %s is not a rule file: it does not start with the line %s", path.c_str(),
                std::string(kMagic.substr(0, kMagic.size() - 1)).c_str());
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    base::Log(base::Level::kError, "shield: out of memory while reading rule file %s",
              path.c_str());
  } catch (const std::length_error&) {
    base::Log(base::Level::kError, "shield: rule file %s is too large to hold", path.c_str());
  }
  return false;
}

bool Engine::Read(std::string_view bytes) {
  if (bytes.size() <= kMagic.size() - 1 || bytes.substr(0, kMagic.size()) != kMagic) {
    return false;
  }
  // Built aside and moved in whole, so a failure part-way never leaves a half-built
  // engine behind.
  Engine next;
  // The pool never outgrows the file. What the reservation leaves unused is never
  // written, so it takes address space only.
  next.pool_.reserve(bytes.size());
  next.ReadRecords(bytes.substr(kMagic.size()));
  next.Index();
  *this = std::move(next);
  return true;
}

void Engine::ReadRecords(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      Line(text);
      break;
    }
    Line(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
}

Engine::Fields Engine::Split(std::string_view record) {
  Fields fields;
  while (true) {
    size_t tab = record.find('\t');
    if (fields.count < fields.items.size()) fields.items[fields.count] = record.substr(0, tab);
    ++fields.count;
    if (tab == std::string_view::npos) return fields;
    record.remove_prefix(tab + 1);
  }
}

void Engine::Line(std::string_view record) {
  const Fields fields = Split(record);
  const size_t field_count = fields.count;
  if (fields[0].size() != 1) return;
  switch (fields[0][0]) {
    case 'G':
      if (field_count == 2) simple_or_rule(fields[1]);
      return;
    case 'H':
      if (field_count == 3) {
        std::string& css = host_css_[std::string(fields[1])];
        css.append(fields[2]).append(kHideSuffix);
      }
      return;
    case 'S':
      if (field_count == 3) {
        std::string css;
        css.append(fields[2]).append(kHideSuffix);
        uint32_t list = Domains(fields[1]);
        site_exempt_.emplace_back(list, std::move(css));
      }
      return;
    case 'N':
      if (field_count == 6) {
        auto types = static_cast<uint16_t>(Number(fields[2], 0xFFFF));
        auto flags = static_cast<uint8_t>(Number(fields[3], 0xFF));
        Rule rule = Make(fields[5], types, flags, fields[4]);
        std::string_view kind = fields[1];
        Table& table = kind == "important" ? important_ : kind == "allow" ? allow_ : block_;
        table.rules.push_back(rule);
      }
      return;
    case 'U':
      if (field_count == 4) {
        auto flags = static_cast<uint8_t>(Number(fields[1], 0xFF));
        generic_hide_exceptions_.push_back(Make(fields[3], 0, flags, fields[2]));
      }
      return;
    default:
      return;
  }
}

Engine::Rule Engine::Make(std::string_view pattern, uint16_t types, uint8_t flags,
                          std::string_view domains) {
  Rule rule;
  rule.pattern_offset = static_cast<uint32_t>(pool_.size());
  AppendPattern(pool_, pattern, flags);
  rule.pattern_length = static_cast<uint32_t>(pattern.size());
  rule.types = types;
  rule.flags = flags;
  if (!domains.empty()) {
    rule.negated = domains[0] == '~';
    rule.domains = Domains(rule.negated ? domains.substr(1) : domains);
  }
  return rule;
}

void Engine::simple_or_rule(std::string_view selector) {
  if (IsSimpleSelector(selector)) {
    if (!simple_selectors_.empty()) simple_selectors_ += ' ';
    simple_selectors_.append(selector);
  } else {
    generic_css_.append(selector).append(kHideSuffix);
  }
}

uint32_t Engine::Domains(std::string_view field) {
  if (field.empty()) return 0;
  std::vector<std::string> list;
  while (true) {
    size_t comma = field.find(',');
    std::string_view item = field.substr(0, comma);
    if (!item.empty()) list.emplace_back(item);
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  domain_lists_.push_back(std::move(list));
  return static_cast<uint32_t>(domain_lists_.size() - 1);
}

void Engine::Index() {
  // The usable tokens of every rule, table after table, gathered once: they are
  // counted first and then read again to choose each rule's rarest.
  RuleTokens tokens;
  for (const Table* table : {&block_, &allow_, &important_}) {
    for (const Rule& rule : table->rules) {
      Tokens(rule, [&](uint32_t hash) { tokens.hashes.push_back(hash); });
      tokens.ends.push_back(static_cast<uint32_t>(tokens.hashes.size()));
    }
  }
  TokenCounts counts;
  counts.AddAll(tokens.hashes);
  size_t first_rule = 0;
  for (Table* table : {&block_, &allow_, &important_}) {
    IndexTable(*table, counts, tokens, first_rule);
    first_rule += table->rules.size();
  }
}

void Engine::IndexTable(Table& table, const TokenCounts& counts, const RuleTokens& tokens,
                        size_t first_rule) {
  // A table without rules is never searched, so it needs no buckets.
  if (table.rules.empty()) return;
  constexpr uint32_t kNoBucket = UINT32_MAX;
  std::vector<uint32_t> bucket_of(table.rules.size(), kNoBucket);
  std::vector<uint32_t> hash_of(table.rules.size());
  std::vector<uint32_t>& offsets = table.bucket_offsets;
  offsets.assign(kBuckets + 1, 0);

  for (uint32_t id = 0; id < table.rules.size(); ++id) {
    const Rule& rule = table.rules[id];
    const size_t at = first_rule + id;
    const size_t begin = at == 0 ? 0 : tokens.ends[at - 1];
    const size_t end = tokens.ends[at];
    if (end + 1 < tokens.hashes.size()) counts.Prefetch(tokens.hashes[end + 1]);
    uint32_t best_count = UINT32_MAX;
    uint32_t best_hash = 0;
    for (size_t i = begin; i < end; ++i) {
      uint32_t count = counts.Count(tokens.hashes[i]);
      if (count < best_count) {  // the earlier token wins a tie
        best_count = count;
        best_hash = tokens.hashes[i];
      }
    }
    if (best_count != UINT32_MAX) {
      bucket_of[id] = best_hash & kBucketMask;
      hash_of[id] = best_hash;
      ++offsets[bucket_of[id]];
    } else if (rule.domains == 0 || rule.negated) {
      table.tokenless.push_back(id);
    } else {
      for (const std::string& domain : domain_lists_[rule.domains]) {
        table.by_domain[domain].push_back(id);
      }
    }
  }

  // Counting sort: offsets[b] first becomes the end of bucket b; filling each bucket
  // from its end with descending ids leaves offsets[b] at its start and the ids of each
  // bucket ascending.
  uint32_t total = 0;
  for (uint32_t b = 0; b < kBuckets; ++b) {
    total += offsets[b];
    offsets[b] = total;
  }
  offsets[kBuckets] = total;
  table.bucket_rules.resize(total);
  table.bucket_hashes.resize(total);
  // About sixteen bits per filed rule keeps false hits near one in sixteen.
  uint32_t filter_bits_log2 = 12;
  while (filter_bits_log2 < 26 && (size_t{1} << filter_bits_log2) < size_t{16} * total) {
    ++filter_bits_log2;
  }
  table.filter_shift = 32 - filter_bits_log2;
  table.token_filter.assign((size_t{1} << filter_bits_log2) / 64, 0);
  for (uint32_t id = static_cast<uint32_t>(table.rules.size()); id-- > 0;) {
    if (bucket_of[id] == kNoBucket) continue;
    uint32_t at = --offsets[bucket_of[id]];
    table.bucket_rules[at] = id;
    table.bucket_hashes[at] = hash_of[id];
    uint32_t bit = (hash_of[id] * 0x9E3779B1u) >> table.filter_shift;
    table.token_filter[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
}

size_t Engine::RuleCount() const {
  return block_.rules.size() + allow_.rules.size() + important_.rules.size();
}

size_t Engine::TokenlessCount() const {
  return block_.tokenless.size() + allow_.tokenless.size() + important_.tokenless.size();
}

}  // namespace shield
