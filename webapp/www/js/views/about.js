// Facts of the instrument and the instrument library, and the usage-statistics choice.
import { h, clear, field } from '../dom.js';
import { instrument, registry } from '../rpc.js';
import { errorSlot, attempt } from '../notices.js';

const USAGE = [[0, 'Off'], [1, 'Collect'], [2, 'Collect and upload']];

export function mountAbout(panel, ctx) {
  const facts = h('dl', { class: 'facts' });
  const slot = errorSlot();
  const usage = h('select', {}, USAGE.map(([v, label]) => h('option', { value: v, text: label })));
  const usageNote = h('div', { class: 'hint' });
  clear(panel, h('div', { class: 'two-col' },
    h('section', { class: 'subpanel' }, h('h3', { text: 'Instrument' }), facts),
    h('section', { class: 'subpanel' }, h('h3', { text: 'Instrument library' }),
      h('dl', { class: 'facts', id: 'versions' }),
      field('Usage statistics', usage), usageNote, slot)));
  const fill = (dl, rows) => clear(dl, rows.map(([k, v]) => [h('dt', { text: k }), h('dd', { text: String(v) })]));
  const config = ctx.scanElement.qvConfiguration ?? {};
  const synced = (ctx.dict.syncedDevices ?? []).map((d) => `${d.serial} (${d.model}, ${d.firmware_version})`).join('; ');
  const base = [['Serial', ctx.serial], ['Model', ctx.dict.settings.model ?? '–'],
    ['Resolution', ctx.dict.resolution ?? '–'], ['Firmware', config['firmware version'] ?? '–'],
    ['Channels', ctx.numbers.length], ['Trigger level range', `${ctx.range[0]} … ${ctx.range[1]} V`],
    ['DAC range', (ctx.dict.settings.dac_range ?? []).join(' … ') + ' V'], ['Synced devices', synced || 'none']];
  fill(facts, base);
  attempt(slot, async () => {
    const clockPs = await instrument(ctx.serial, 'getPsPerClock');
    fill(facts, [...base, ['Clock period', `${clockPs} ps`]]);
    const version = await registry('getBackEndVersion');
    fill(panel.querySelector('#versions'), [['Version', version], ['Page logging level', globalThis.QUOLVAR?.LOGGING_LEVEL]]);
    usage.value = String(await registry('handleUsageStatistics'));
  });
  usage.addEventListener('change', () => attempt(slot, async () => {
    const wanted = Number(usage.value);
    // The registry's operation only switches on (0 reads as "no change"); off goes to the library.
    if (wanted === 0) await registry('setUsageStatisticsStatus', [0]);
    const now = await registry('handleUsageStatistics', wanted ? [wanted] : []);
    usage.value = String(now);
    usageNote.textContent = now === wanted ? '' : 'The library kept its previous choice.';
  }));
  return {};
}
