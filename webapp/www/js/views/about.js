// Facts of the instrument and the instrument library, and the usage-statistics choice.
import { h, clear, field } from '../dom.js';
import { instrument, registry } from '../rpc.js';
import { errorSlot, attempt } from '../notices.js';

const USAGE = [[0, 'Off'], [1, 'Collect'], [2, 'Collect and upload']];

const LEVELS = { 10: 'debug', 20: 'info', 30: 'warning', 40: 'error', 50: 'critical' };

export function mountAbout(panel, ctx) {
  const facts = h('dl', { class: 'facts' });
  const slot = errorSlot();
  const usage = h('select', {}, USAGE.map(([v, label]) => h('option', { value: v, text: label })));
  const usageNote = h('div', { class: 'hint' });
  clear(panel, h('div', { class: 'two-col' },
    h('section', { class: 'subpanel' }, h('h3', { text: 'Instrument' }),
      h('p', { class: 'hint', text: 'What the instrument reports of itself. Each input gives two channels: its rising edge and its falling edge.' }),
      facts),
    h('section', { class: 'subpanel' }, h('h3', { text: 'Instrument library and server' }),
      h('p', { class: 'hint', text: 'The library that drives the instrument, and how this server logs.' }),
      h('dl', { class: 'facts', id: 'versions' }),
      field('Usage statistics', usage, 'Whether the instrument library counts how it is used and sends that to its maker: off, counted on this computer only, or counted and sent. It never includes measured data; this page sends nothing of its own.'),
      usageNote, slot)));
  const fill = (dl, rows) => clear(dl, rows.map(([k, v, title]) => [h('dt', { text: k, title }), h('dd', { text: String(v), title })]));
  const config = ctx.scanElement.qvConfiguration ?? {};
  const synced = (ctx.dict.syncedDevices ?? []).map((d) => `${d.serial} (${d.model}, ${d.firmware_version})`).join('; ');
  const inputs = ctx.layout.length;
  const base = [['Serial', ctx.serial], ['Model', ctx.dict.settings.model ?? '–'],
    ['Resolution', ctx.dict.resolution ?? '–'], ['Firmware', config['firmware version'] ?? '–'],
    ['Inputs', `${inputs} (${ctx.numbers.length} channels: a rising and a falling edge each)`],
    ['Trigger level range', `${ctx.range[0]} … ${ctx.range[1]} V`],
    ['DAC range', (ctx.dict.settings.dac_range ?? []).join(' … ') + ' V', 'The voltages the trigger-level converter can set'],
    ['Synced devices', synced || 'none', 'Instruments joined to this one so that their time tags share one clock']];
  fill(facts, base);
  attempt(slot, async () => {
    const clockPs = await instrument(ctx.serial, 'getPsPerClock');
    fill(facts, [...base, ['Clock period', `${clockPs} ps`, 'The period of the instrument\'s internal clock, the unit of its coarse time']]);
    const version = await registry('getBackEndVersion');
    const level = globalThis.QUOLVAR?.LOGGING_LEVEL;
    fill(panel.querySelector('#versions'), [['Library version', version],
      ['Server log level', `${LEVELS[level] ?? level} (${level})`,
        'The least serious kind of message the server writes to its log; this page writes to the browser console from the same level on']]);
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
