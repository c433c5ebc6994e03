/*
 * Builds up, step by step, a record of which process launched the engine and whether the same
 * process is talking to it. CaptureBeforeCEF pins the parent, ConnectionAccepted binds the first
 * connection to it, Hello adds the nonce and the engine's own identity, and Receipt checks it all
 * again before reporting; the calls must come in that order. Identity reads run on one serial
 * queue under a time bound. Nothing here clears a failure once it is marked, so a failed
 * observation stays failed for the life of the process.
 */
#include "engine/caller/original_caller.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <uuid/uuid.h>

#include "engine/caller/identity.h"
#include "platform/dispatch/dispatch.h"
#include "platform/security/running_code.h"

namespace nc::original_caller {
namespace {

constexpr auto kReadBound = std::chrono::milliseconds(250);
// Running out of this bound is no error; the reads simply start with less prepared.
constexpr auto kPreparationBound = std::chrono::seconds(5);

// Once one read overran its bound (or a held descriptor failed to close), no identity is
// read again: a stuck kernel read costs the main thread its bound once, never again.
std::atomic<bool> authUnavailable{false};

// A descriptor that closes when its last holder lets go.
class OwnedFD {
 public:
  // Takes over `fd`. Share it through a shared_ptr: a copy of the object would close the same
  // descriptor twice.
  explicit OwnedFD(int fd) : fd_(fd) {}
  ~OwnedFD() {
    if (fd_ >= 0 && close(fd_) != 0) authUnavailable = true;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Has no lock, so the entry points belong on one thread; the work they post gets its own copies of
// a pid, token or descriptor.
struct State {
  bool enabled = false;
  bool policyObservation = false;
  bool gateRequested = false;
  std::shared_ptr<OwnedFD> gate;
  // Set by the first enabled capture even if that fails, so a capture is not retried.
  bool captured = false;
  bool connectionSeen = false;
  bool helloSeen = false;
  bool bound = false;
  bool failed = false;
  // The caller's descriptor number, not a duplicate; -1 when there is none.
  int connection = -1;
  std::shared_ptr<Identity> initialParent;
  std::shared_ptr<Identity> caller;
  std::shared_ptr<Identity> helper;
  std::string clientNonce;
  std::string helperNonce;
  // The latest outcome, copied word for word into receipts.
  std::string reason = "not-captured";
};

State& state() {
  static State* current = new State();
  return *current;
}

dispatch::SerialQueue& ProofQueue() {
  // Never destroyed: a read that overran its bound may still be running at exit.
  static dispatch::SerialQueue* queue = new dispatch::SerialQueue("nuv.original.caller.proof");
  return *queue;
}

using Work = std::function<std::optional<Identity>()>;

// Runs `work` on the proof queue and waits for it at most the read bound.
std::shared_ptr<Identity> Bounded(Work work) {
  if (authUnavailable) return nullptr;
  struct Result {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::shared_ptr<Identity> identity;
  };
  // Shared by both sides, because the waiter may leave first and the late work still needs
  // somewhere to write.
  auto result = std::make_shared<Result>();
  ProofQueue().Post([result, work = std::move(work)] {
    // Runs without the lock: wait_for must take the lock again to return, so work that held it
    // would defeat the bound.
    std::optional<Identity> identity = work();
    std::lock_guard<std::mutex> hold(result->lock);
    if (identity) result->identity = std::make_shared<Identity>(std::move(*identity));
    result->done = true;
    result->finished.notify_all();
  });
  std::unique_lock<std::mutex> hold(result->lock);
  // The bound also covers time spent queued behind earlier work. The predicate handles work that
  // finished before the wait began.
  if (!result->finished.wait_for(hold, kReadBound, [&] { return result->done; })) {
    authUnavailable = true;
    return nullptr;
  }
  return result->identity;
}

std::shared_ptr<Identity> BoundedPeer(int fd) {
  if (authUnavailable) return nullptr;
  // The read gets its own duplicate, so it still has the right socket if it overruns and the
  // caller closes `fd` meanwhile.
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  auto owned = std::make_shared<OwnedFD>(copy);
  return Bounded([owned]() -> std::optional<Identity> {
    std::optional<AuditToken> token = PeerToken(owned->fd());
    std::optional<pid_t> pid = PeerPID(owned->fd());
    if (!token || !pid) return std::nullopt;
    std::optional<Identity> identity = Read(*pid, *token);
    // The peer is asked for again after the read, so the identity counts only if pid and token
    // were the same before and after it.
    if (!identity || PeerPID(owned->fd()) != pid || PeerToken(owned->fd()) != token)
      return std::nullopt;
    return identity;
  });
}

// Reads the same instance again; the token keeps a reused pid from passing for the old process.
std::shared_ptr<Identity> BoundedRead(const std::shared_ptr<Identity>& identity) {
  if (!identity) return nullptr;
  pid_t pid = identity->pid;
  AuditToken token = identity->auditToken;
  return Bounded([pid, token] { return Read(pid, token); });
}

// A lowercase UUID in its canonical form, as the owner's nonce must be.
bool IsLowercaseUUID(const std::string& text) {
  uuid_t parsed;
  // uuid_parse also takes capitals, so the text is compared with its lowercase form: "6F1C..."
  // parses but comes back as "6f1c..." and is refused.
  if (text.size() != 36 || uuid_parse(text.c_str(), parsed) != 0) return false;
  char canonical[37];
  uuid_unparse_lower(parsed, canonical);
  return text == canonical;
}

std::string NewNonce() {
  uuid_t fresh;
  uuid_generate_random(fresh);
  char text[37];
  uuid_unparse_lower(fresh, text);
  return text;
}

// The code checks hash whole executables the first time they see them, which can take
// longer than a read's bound; the parent's and the engine's own are hashed up front, so
// that the bound measures the kernel's answers.
void PrepareCodeChecks(pid_t parent) {
  struct Done {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  // Uses the global queue, not the proof queue, where a slow hash would hold up the first bounded
  // read and make it overrun.
  dispatch::PostGlobal([done, parent] {
    security::PrepareRunningCode(parent);
    security::PrepareRunningCode(getpid());
    std::lock_guard<std::mutex> hold(done->lock);
    done->done = true;
    done->finished.notify_all();
  });
  std::unique_lock<std::mutex> hold(done->lock);
  done->finished.wait_for(hold, kPreparationBound, [&] { return done->done; });
}

// Tells whether the binding still holds at this moment, at the cost of up to two bounded reads.
// Any check that fails after the first line ends the observation for good.
bool Current() {
  State& s = state();
  if (!s.enabled || !s.bound || s.failed) return false;
  auto fail = [&s](const char* reason) {
    s.failed = true;
    s.reason = reason;
    return false;
  };
  // An engine whose parent has exited gets a new parent pid, so this cheap test comes before the
  // reads.
  if (!s.initialParent || !s.caller || s.connection < 0 ||
      getppid() != static_cast<pid_t>(s.initialParent->pid)) {
    return fail("parent-reparented-or-source-lost");
  }
  // The first read shows that the parent is the same instance, the second that the connection
  // still leads to it.
  if (!Same(BoundedRead(s.initialParent), s.initialParent) ||
      !Same(BoundedPeer(s.connection), s.initialParent)) {
    return fail("caller-read-gap-or-introspection-unavailable");
  }
  return true;
}

Json Unavailable(const std::string& reason) {
  return {{"version", 1}, {"status", "unavailable"}, {"acceptedVersion", 0}, {"reason", reason}};
}

// Evaluates no policy: the values are constants, and the flag only picks between two forms.
Json ObserveCompiledImagePolicy() {
  if (!state().policyObservation) {
    return {{"acceptedVersion", 0}, {"compiledPolicyVersion", 0}, {"status", "disabled"}};
  }
  return {{"acceptedVersion", 0},
          {"compiledPolicyVersion", 0},
          {"observationOnly", true},
          {"status", "unavailable"}};
}

}  // namespace

void CaptureBeforeCEF(int fd, bool enabled, bool gate) {
  State& s = state();
  if (!enabled) {
    s.reason = "policy-disabled";
    return;
  }
  s.enabled = true;
  s.policyObservation = true;
  s.gateRequested = gate;
  if (s.captured) return;
  s.captured = true;
  pid_t parent = getppid();
  // Pid 1 here usually means that the launcher has already exited and init adopted the engine.
  if (parent <= 1) {
    s.reason = "initial-parent-unavailable";
    return;
  }
  // Must come before the first bounded read; hashing inside that read could overrun 250 ms and
  // turn off all later reads.
  PrepareCodeChecks(parent);
  std::shared_ptr<Identity> peer = BoundedPeer(fd);
  // The peer of the launch socket must be the parent, the parent must not have changed during the
  // read, and a second read must give the same identity.
  if (peer && peer->pid == parent && getppid() == parent && Same(BoundedRead(peer), peer)) {
    if (gate) {
      int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) {
        s.failed = true;
        s.reason = "diagnostic-original-gate-unavailable";
        return;
      }
      s.gate = std::make_shared<OwnedFD>(copy);
    }
    s.reason = "initial-parent-captured";
    s.initialParent = peer;
    return;
  }
  // Tells a read that overran from one that was answered without proof.
  s.reason =
      authUnavailable ? "introspection-deadline-or-close" : "bootstrap-kernel-proof-unavailable";
}

void ConnectionAccepted(int fd) {
  State& s = state();
  if (!s.enabled) return;
  // Only the first connection can be bound. A second one ends the observation, even if the first
  // is still open.
  if (s.connectionSeen) {
    s.failed = true;
    s.reason = "replacement-connection-refused";
    return;
  }
  s.connectionSeen = true;
  s.connection = fd;
  // Leaves the reason from the capture in place, since that is where the observation stopped.
  if (!s.initialParent || s.failed) return;
  std::shared_ptr<Identity> peer = BoundedPeer(fd);
  if (Same(peer, s.initialParent) && getppid() == static_cast<pid_t>(s.initialParent->pid)) {
    s.reason = "original-connection-bound";
    s.caller = peer;
    s.bound = true;
    s.helperNonce = NewNonce();
    return;
  }
  // Not marked as failed, but connectionSeen is already set, so no later connection can be bound
  // either.
  s.reason = "original-caller-mismatch-or-read-gap";
}

void ConnectionDropped() {
  State& s = state();
  if (!s.enabled) return;
  s.bound = false;
  s.failed = true;
  // Forgets the number, which the system may give to another file once the socket is closed.
  s.connection = -1;
  s.reason = "original-connection-lost";
}

void Hello(const Json& params) {
  State& s = state();
  if (!s.enabled) return;
  if (s.helloSeen) {
    s.failed = true;
    s.reason = "repeated-hello-refused";
    return;
  }
  // Set before the nonce is checked, so a second hello is refused even after an invalid first one.
  s.helloSeen = true;
  auto nonce = params.is_object() ? params.find("originalPeerClientNonce") : params.end();
  if (!params.is_object() || nonce == params.end() || !nonce->is_string() ||
      !IsLowercaseUUID(nonce->get<std::string>())) {
    s.reason = "client-nonce-invalid";
    return;
  }
  if (!Current()) return;
  std::shared_ptr<Identity> helper = Bounded([] { return Self(); });
  if (!helper) {
    s.reason = "helper-self-read-gap";
    return;
  }
  // Checked on both sides of the engine's own read, and the results are stored only after this, so
  // a failure leaves no half-filled pair.
  if (!Current()) return;
  s.helper = helper;
  s.clientNonce = nonce->get<std::string>();
  s.reason = "nonce-pair-observed";
}

Json Receipt(const std::string& factoryOwner, const std::string& groupConnection) {
  State& s = state();
  if (!s.enabled) return Unavailable("policy-disabled");
  // Current runs last and may set a new reason, which the next line then reports.
  if (s.clientNonce.empty() || s.helperNonce.empty() || !s.helper || !Current()) {
    return Unavailable(s.reason);
  }
  return {{"version", 1},
          {"status", "observed"},
          {"acceptedVersion", 0},
          {"reason", s.reason},
          {"clientNonce", s.clientNonce},
          {"helperNonce", s.helperNonce},
          {"initialParent", Fields(s.initialParent)},
          {"caller", Fields(s.caller)},
          {"helper", Fields(s.helper)},
          {"factoryOwner", factoryOwner},
          {"groupConnection", groupConnection},
          {"parentImagePolicyObservation", ObserveCompiledImagePolicy()}};
}

// Gives none until a connection is bound and both nonces exist. After that it can still return an
// "unavailable" receipt, when the fresh checks in Receipt fail.
std::optional<Json> DiagnosticReceipt(const std::string& factoryOwner,
                                      const std::string& groupConnection) {
  State& s = state();
  if (!s.policyObservation || !s.connectionSeen || !s.bound || s.connection < 0 ||
      s.clientNonce.empty() || s.helperNonce.empty()) {
    return std::nullopt;
  }
  return Receipt(factoryOwner, groupConnection);
}

bool Ready() { return false; }

}  // namespace nc::original_caller
