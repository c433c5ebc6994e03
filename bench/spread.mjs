// The spread of a bench's samples: its median with the quartiles and the range beside
// it, so that a reader can tell a change from the machine's noise. Shared by the benches
// written for Node.js; bench/lib.sh has the same for the shell ones.

// The value below which `fraction` of the sorted values lie (linear between neighbours).
export function quantile(sorted, fraction) {
  const at = (sorted.length - 1) * fraction;
  const low = Math.floor(at);
  const high = Math.min(low + 1, sorted.length - 1);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - low);
}

export function median(values) {
  return quantile([...values].sort((a, b) => a - b), 0.5);
}

// "median M UNIT (quartiles Q1 to Q3, range MIN to MAX)", each with `digits` decimals.
export function spread(values, unit = 'ms', digits = 1) {
  const sorted = [...values].sort((a, b) => a - b);
  const show = (value) => value.toFixed(digits);
  return `median ${show(quantile(sorted, 0.5))} ${unit} (quartiles ${show(quantile(sorted, 0.25))} to ` +
         `${show(quantile(sorted, 0.75))}, range ${show(sorted[0])} to ${show(sorted[sorted.length - 1])})`;
}
