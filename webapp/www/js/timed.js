// Timed runs, as kept in a measurement's json settings under "runStartForInfo":
// {startForType, duration (ps), durationUnit, startedAt (ISO text or null), counter,
//  completedAt (ISO text, once a run has reached its end)}. A restored document may lack
// durationUnit and counter (the server leaves them out of exports).

export function runType(clear, cyclic) {
  if (cyclic) return 'startForClearCyclic';
  return clear ? 'startForClear' : 'startFor';
}

export function newRunInfo({ durationPs, unit, clear, cyclic }, now = new Date()) {
  return { startForType: runType(clear, cyclic), duration: durationPs, durationUnit: unit,
    startedAt: now.toISOString(), counter: 1, completedAt: null };
}

// 0…1 while a run is on, past 1 once its time is up; null when no run is on.
export function timedProgress(info, nowMs) {
  if (!info?.startedAt || !(info.duration > 0)) return null;
  const started = Date.parse(info.startedAt);
  if (Number.isNaN(started)) return null;
  return Math.max(0, (nowMs - started) / (info.duration / 1e9));
}

// A run is over when its time is up, or when the library stopped it (near its end: the
// library's clock and the page's differ a little).
export function runIsOver(info, running, nowMs) {
  const progress = timedProgress(info, nowMs);
  if (progress === null) return false;
  return progress >= 1 || (!running && progress >= 0.9);
}

// The record of the next round of a cyclic run, or null when the run is over.
export function nextRunInfo(info, now = new Date()) {
  if (info?.startForType !== 'startForClearCyclic') return null;
  return { ...info, startedAt: now.toISOString(), counter: (info.counter ?? 1) + 1, completedAt: null };
}

export function completedRunInfo(info, now = new Date()) {
  return { ...info, startedAt: null, completedAt: now.toISOString() };
}

// A run stopped by hand, or replaced: no longer on, not completed either.
export function endedRunInfo(info) {
  return info ? { ...info, startedAt: null, completedAt: null } : info;
}
