// Calls per second of an async call kept `inflight` times in flight for `seconds`, after
// half a second of warm-up that does not count. Shared by the benchmarks that measure a
// rate against a peer, so both sides are timed the same way.
export async function rate(call, inflight, seconds) {
  let done = 0;
  let measuring = false;
  let started = 0;
  const warmUntil = performance.now() + 500;
  const over = () => measuring && performance.now() - started >= seconds * 1000;
  async function caller() {
    while (!over()) {
      await call();
      ++done;
      if (!measuring && performance.now() >= warmUntil) {
        measuring = true;
        done = 0;
        started = performance.now();
      }
    }
  }
  await Promise.all(Array.from({ length: inflight }, caller));
  return done / ((performance.now() - started) / 1000);
}
