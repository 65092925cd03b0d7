// How long a measurement has gathered the data it holds, kept in its json settings under
// "acquisition" so that a reload, another browser or a restored set-up finds it again:
//   {id, dataSince, runningSince, accumulatedMs}
// id: the measurement the record belongs to (a restored or re-made measurement has a new one and
// empty data); dataSince: the start or clear that began the data (ISO text); runningSince: the
// start of the running stretch now going on, null while stopped; accumulatedMs: the running time
// of the stretches before it. A restore marks the record {restoredAt} instead (see forRestore),
// a set-up saved to a file {savedAt} (see forFile).

const iso = (ms) => new Date(ms).toISOString();

export function freshRecord(id, running, nowMs) {
  return { id: String(id), dataSince: iso(nowMs), runningSince: running ? iso(nowMs) : null, accumulatedMs: 0 };
}

export function started(record, nowMs) {
  if (record.runningSince) return record;
  return { ...record, runningSince: iso(nowMs) };
}

export function stopped(record, nowMs) {
  if (!record.runningSince) return record;
  return { ...record, accumulatedMs: acquiredMs(record, nowMs), runningSince: null };
}

// Running time of the data held now, in milliseconds.
export function acquiredMs(record, nowMs) {
  const since = record.runningSince ? Date.parse(record.runningSince) : NaN;
  return (record.accumulatedMs ?? 0) + (Number.isNaN(since) ? 0 : Math.max(0, nowMs - since));
}

// The record that holds for measurement `id` as found on the server, and whether it must be
// saved. null when nothing is known (a measurement made by another program).
export function recordFor(saved, id, running, nowMs) {
  if (!saved || typeof saved !== 'object') return { record: null, changed: false };
  if (saved.id === String(id)) {
    // Started or stopped by someone else since: the stretch is counted from now on.
    if (running && !saved.runningSince) return { record: started(saved, nowMs), changed: true };
    if (!running && saved.runningSince) return { record: stopped(saved, nowMs), changed: true };
    return { record: saved, changed: false };
  }
  // From a file, restored by any means: when its data began is not known here.
  if (saved.savedAt && !saved.restoredAt) return { record: null, changed: false };
  // Made anew by a restore: its data began when the restore ran.
  const restoredAt = Date.parse(saved.restoredAt ?? '');
  const since = Number.isNaN(restoredAt) ? nowMs : Math.min(restoredAt, nowMs);
  const record = freshRecord(id, running, since);
  return { record, changed: true };
}

// A set-up document about to be restored: every measurement comes back with empty data (timed
// runs stopped until started again), so what the document says of past runs no longer holds.
export function forRestore(document, nowMs) {
  return withoutRuns(document, { restoredAt: iso(nowMs) });
}

// A set-up saved to a file. It may be restored by any means (the command line, a script), also on
// a new server whose measurements take the same ids again, so its records name no measurement:
// else a restored measurement would count the time before the restart as its own.
export function forFile(document, nowMs) {
  return withoutRuns(document, { savedAt: iso(nowMs) });
}

function withoutRuns(document, mark) {
  const copy = structuredClone(document);
  for (const instrument of copy?.quolvars ?? []) {
    for (const m of instrument?.measurements ?? []) {
      if (!m || typeof m.json_settings !== 'object' || m.json_settings === null) continue;
      m.json_settings.acquisition = { ...mark };
      if (m.json_settings.runStartForInfo) {
        m.json_settings.runStartForInfo = { ...m.json_settings.runStartForInfo, startedAt: null, completedAt: null };
      }
    }
  }
  return copy;
}

// "1 min 20 s", "3 h 5 min", "12 s".
export function durationText(ms) {
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${s % 60} s`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}
