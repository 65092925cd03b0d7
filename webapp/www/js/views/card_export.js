// A card's data as files: CSV at full resolution with a "# key: value" header, and the plot as
// a PNG with its legend and the same facts in a footer.
import { download } from '../dom.js';
import { toCsv, exportName } from '../csv.js';
import { formatTime, psToUnit, trimNumber } from '../units.js';
import { shownChannels, channelSettingRows } from '../channel_settings_text.js';

// The header rows: what was measured, on what, with which settings, and how long.
export function exportMeta(card) {
  const { model, ctx } = card;
  const initText = model.cls.params.map((p) => {
    const v = model.values[p.name];
    if (p.kind === 'time' && Number.isFinite(v)) {
      const unit = model.json.units?.[p.name];
      return `${p.name}=${unit ? `${trimNumber(psToUnit(v, unit), 12)} ${unit}` : formatTime(v)} (${v} ps)`;
    }
    if (v === ctx.unused) return `${p.name}=unused`;
    return `${p.name}=${Array.isArray(v) ? `[${v.join(' ')}]` : v}`;
  }).join('; ');
  const flags = Object.entries(model.extra.flags).map(([k, v]) => `${k}=${v}`).join('; ');
  return [
    ['measurement', model.title], ['class', model.className], ['id', model.id],
    ['comments', model.comments || 'none'],
    ['instrument', instrumentText(ctx)],
    ['init settings', initText], ['flags', flags || 'none'],
    ...channelSettingRows(shownChannels(model.cls.params, model.values, ctx.unused), ctx.dict.channels),
    ...card.runs.metaRows(),
    ...(card.exportNotes?.() ?? []),
    ['exported', new Date().toISOString()],
    ['library version', globalThis.QUOLVAR?.libraryVersion ?? 'unknown'],
  ];
}

// The serial, and the instrument's name where it has one (a default name ends in a blank).
function instrumentText(ctx) {
  const name = (ctx.dict.settings.name ?? '').trim();
  return name ? `${ctx.serial} (${name})` : ctx.serial;
}

function baseName(card) {
  return [card.ctx.dict.settings.name || card.ctx.serial, card.model.title];
}

// Answers the file name, or null when there is nothing to export yet.
export function exportCsv(card) {
  const columns = card.exportColumns();
  if (!columns) return null;
  const name = exportName(baseName(card));
  download(name, toCsv({ meta: exportMeta(card), columns: columns.columns, data: columns.data }), 'text/csv');
  return name;
}

// The footer keeps to the facts that fit under a plot.
const PNG_KEYS = ['measurement', 'class', 'comments', 'instrument', 'init settings', 'state', 'data since',
  'acquisition time (s)', 'timed run', 'exported'];

export async function exportPng(card) {
  const lines = exportMeta(card).filter(([k]) => PNG_KEYS.includes(k) || k.startsWith('channel '))
    .map(([k, v]) => `${k}: ${v}`);
  const blob = await card.plot.toPng(lines);
  if (!blob) return null;
  const name = exportName(baseName(card), new Date(), 'png');
  download(name, blob);
  return name;
}
