// A count rate's history across reloads of the page: the ring of readings is kept in
// sessionStorage when the page goes, and taken back only by the same run of the same
// measurement (a restarted server hands the same ids to new measurements).
import { RingSeries } from '../ring.js';

const CAPACITY = 36000;
const keyOf = (serial, id) => `quolvar.rates.${serial}.${id}`;

// epoch: what identifies the run the readings belong to (the data's start), or null.
export function restoreRates(serial, id, seriesCount, epoch) {
  try {
    const saved = JSON.parse(sessionStorage.getItem(keyOf(serial, id)) ?? 'null');
    const last = saved?.times?.[saved.times.length - 1];
    // Without a known start, only a reload that came back within moments is trusted.
    const sameRun = epoch !== null ? saved?.epoch === epoch : last > Date.now() / 1000 - 60;
    if (saved && sameRun && saved.values.length === seriesCount) return RingSeries.fromJSON(saved, seriesCount);
  } catch { /* a broken copy is dropped */ }
  return new RingSeries(CAPACITY, seriesCount);
}

export function keepRates(serial, id, ring, epoch) {
  try {
    sessionStorage.setItem(keyOf(serial, id), JSON.stringify({ ...ring.toJSON(), epoch }));
  } catch { /* storage full: history is only a convenience */ }
}

export function dropRates(serial, id) {
  sessionStorage.removeItem(keyOf(serial, id));
}
