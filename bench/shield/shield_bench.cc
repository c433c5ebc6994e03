// Times the content blocker on a request corpus: load-and-index time of a rule file,
// resident memory of the loaded engine, and the match time of every request.
//
//   shield_bench RULES CORPUS DECISIONS_OUT
//   shield_bench explain RULES CORPUS LINES...
//
// CORPUS holds one request per line: URL, type, page URL, separated by tabs. The first
// form writes one decision per request ('B' blocked, 'A' spared by an allow rule, '-'
// neither) and prints a JSON object with the figures. The second names, for the given
// corpus lines (0-based), the first rule of each table that matches, by a plain scan.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/shield/engine.h"
#include "engine/shield/web.h"

namespace {

struct Question {
  std::string url;
  std::string page_url;
  uint16_t types = 0;
  uint8_t main_frame = 0;
};

uint16_t TypeBits(const std::string& type) {
  if (type == "main_frame" || type == "sub_frame") return shield::kDocument;
  if (type == "script") return shield::kScript;
  if (type == "image") return shield::kImage;
  if (type == "stylesheet") return shield::kStylesheet;
  if (type == "font") return shield::kFont;
  if (type == "media") return shield::kMedia;
  if (type == "xmlhttprequest") return shield::kXhr;
  if (type == "ping") return shield::kPing;
  return shield::kOther;
}

std::vector<Question> ReadCorpus(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "shield_bench: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<Question> questions;
  std::string line;
  while (std::getline(in, line)) {
    size_t tab1 = line.find('\t');
    size_t tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
    Question q;
    q.url = line.substr(0, tab1);
    std::string type = line.substr(tab1 + 1, tab2 - tab1 - 1);
    q.page_url = line.substr(tab2 + 1);
    q.types = TypeBits(type);
    q.main_frame = type == "main_frame";
    questions.push_back(std::move(q));
  }
  return questions;
}

// Resident memory of this process in bytes.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// What the request check does per request: the page's host, the question, the answer.
char Decide(const shield::Engine& engine, const Question& q) {
  std::string_view page_host = nc::ShieldHost(q.page_url);
  shield::Request request{q.url, page_host, q.types, q.main_frame};
  bool excepted = false;
  bool blocked = engine.Blocks(request, &excepted);
  return blocked ? 'B' : excepted ? 'A' : '-';
}

int Measure(const std::string& rules, const std::string& corpus, const std::string& out) {
  // Loads are timed on the wall clock and, to tell the engine's own work from waiting
  // on a busy machine, on this thread's processor time too.
  std::vector<double> loads, load_cpus;
  auto timed_load = [&](shield::Engine& engine) {
    timespec cpu0, cpu1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    auto t0 = std::chrono::steady_clock::now();
    bool ok = engine.Load(rules);
    loads.push_back(Milliseconds(std::chrono::steady_clock::now() - t0));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    load_cpus.push_back((cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6);
    return ok;
  };
  size_t before = ResidentBytes();
  auto engine = std::make_unique<shield::Engine>();
  if (!timed_load(*engine)) return 1;
  size_t memory = ResidentBytes() - before;
  for (int i = 0; i < 6; ++i) {
    shield::Engine again;
    timed_load(again);
  }
  std::sort(load_cpus.begin(), load_cpus.end());
  std::sort(loads.begin(), loads.end());

  std::vector<Question> questions = ReadCorpus(corpus);
  std::string decisions(questions.size(), '-');
  for (size_t i = 0; i < questions.size(); ++i) decisions[i] = Decide(*engine, questions[i]);

  std::vector<int64_t> times(questions.size());
  for (size_t i = 0; i < questions.size(); ++i) {
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    char decision = Decide(*engine, questions[i]);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    times[i] = (t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
    if (decision != decisions[i]) return 3;  // a pure function must answer alike twice
  }
  std::vector<int64_t> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  auto at = [&](double share) {
    return sorted[std::min(sorted.size() - 1, size_t(share * sorted.size()))];
  };

  // URLs a page could craft to make matching slow: the longest examined, made of
  // repeated tokens, dots, separators or an endless cycle of distinct tokens.
  std::vector<std::string> crafted;
  auto fill = [](std::string url, const std::string& unit) {
    while (url.size() + unit.size() <= shield::Engine::kMaxUrl) url += unit;
    return url;
  };
  crafted.push_back(fill("https://a.com/", "ad/"));
  crafted.push_back(fill("https://", "a."));
  crafted.push_back(fill("https://x.com/", "/"));
  crafted.push_back(fill("https://x.com/?", "ads&"));
  std::string cycle = "https://x.com/?";
  for (int i = 0; cycle.size() < shield::Engine::kMaxUrl - 8; ++i) {
    cycle.append("t").append(std::to_string(i % 97)).append("&");
  }
  crafted.push_back(cycle);
  int64_t crafted_ns = 0;
  for (const std::string& url : crafted) {
    Question q{url, "https://page.com/", shield::kScript, 0};
    for (int repeat = 0; repeat < 5; ++repeat) {
      timespec t0, t1;
      clock_gettime(CLOCK_MONOTONIC, &t0);
      Decide(*engine, q);
      clock_gettime(CLOCK_MONOTONIC, &t1);
      int64_t ns = (t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
      if (repeat > 0) crafted_ns = std::max(crafted_ns, ns);  // the first warms the caches
    }
  }

  double mean = 0;
  for (int64_t t : times) mean += static_cast<double>(t) / static_cast<double>(times.size());
  long long blocked = std::count(decisions.begin(), decisions.end(), 'B');

  std::ofstream(out, std::ios::binary) << decisions;
  std::printf(
      "{\"requests\":%zu,\"median_ns\":%lld,\"q1_ns\":%lld,\"q3_ns\":%lld,\"p99_ns\":%lld,"
      "\"mean_ns\":%.1f,\"load_ms\":%.2f,\"load_q1_ms\":%.2f,\"load_q3_ms\":%.2f,"
      "\"load_cpu_ms\":%.2f,\"memory_bytes\":%zu,\"rules\":%zu,\"tokenless\":%zu,"
      "\"blocked\":%lld,\"crafted_ns\":%lld}\n",
      questions.size(), static_cast<long long>(at(0.5)), static_cast<long long>(at(0.25)),
      static_cast<long long>(at(0.75)), static_cast<long long>(at(0.99)), mean,
      loads[loads.size() / 2], loads[loads.size() / 4], loads[loads.size() * 3 / 4],
      load_cpus[load_cpus.size() / 2], memory, engine->RuleCount(), engine->TokenlessCount(),
      blocked, static_cast<long long>(crafted_ns));
  return 0;
}

// For each asked line: the first matching rule of each table, found by a plain scan.
int Explain(const std::string& rules, const std::string& corpus, char** lines, int count) {
  shield::Engine engine;
  if (!engine.Load(rules)) return 1;
  std::vector<Question> questions = ReadCorpus(corpus);
  for (int i = 0; i < count; ++i) {
    size_t index = std::stoul(lines[i]);
    if (index >= questions.size()) continue;
    const Question& q = questions[index];
    shield::Request request{q.url, nc::ShieldHost(q.page_url), q.types, q.main_frame};
    std::string lowered = q.url;
    for (char& c : lowered) {
      c = static_cast<char>(shield::LowerAscii(static_cast<unsigned char>(c)));
    }
    shield::Engine::Look look;
    look.request = &request;
    look.lowered = lowered;
    look.host = shield::Engine::Address(lowered);
    std::printf("%zu", index);
    const std::pair<const char*, const shield::Engine::Table*> tables[] = {
        {"important", &engine.important()}, {"block", &engine.block()}, {"allow", &engine.allow()}};
    for (const auto& [name, table] : tables) {
      long found = -1;
      for (size_t id = 0; id < table->rules.size() && found < 0; ++id) {
        const auto& rule = table->rules[id];
        if (engine.Conditions(rule, look) && engine.Pattern(rule, look)) found = long(id);
      }
      std::printf("\t%s:%ld", name, found);
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "explain") {
    return Explain(argv[2], argv[3], argv + 4, argc - 4);
  }
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: shield_bench RULES CORPUS DECISIONS_OUT\n"
                 "       shield_bench explain RULES CORPUS LINES...\n");
    return 2;
  }
  return Measure(argv[1], argv[2], argv[3]);
}
