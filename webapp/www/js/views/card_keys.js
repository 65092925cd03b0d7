// The keys of a focused measurement card: one table for what they do and for the help texts.
import { typingTarget } from '../dom.js';

export const CARD_KEYS = [
  { keys: [' '], label: 'Space', does: 'start or stop', act: (c) => c.toggleRun() },
  { keys: ['c'], label: 'C', does: 'clear', act: (c) => c.clearData() },
  { keys: ['l'], label: 'L', does: 'log axis', act: (c) => c.toggleLog() },
  { keys: ['e'], label: 'E', does: 'export CSV', act: (c) => c.exportCsv() },
  { keys: ['f'], label: 'F', does: 'maximise', act: (c) => c.toggleExpand() },
  { keys: ['Escape'], label: 'Esc', does: 'back from maximised', act: (c) => c.toggleExpand(false) },
  { keys: ['ArrowLeft', 'ArrowRight'], label: '←/→', does: 'pan', act: (c, key) => c.plot.nudge({ pan: key === 'ArrowLeft' ? -1 : 1 }) },
  { keys: ['+', '=', '-'], label: '+/−', does: 'zoom', act: (c, key) => c.plot.nudge({ zoom: key === '-' ? 2 : 0.5 }) },
  { keys: ['0'], label: '0', does: 'back to live', act: (c) => c.plot.follow() },
];

export const KEYS_HELP = CARD_KEYS.map((k) => `${k.label} ${k.does}`).join(' · ');

// The table's entry for a key event on the card, or null when the key is not the card's: typing
// in a field, a modifier held, or Space on one of the card's own buttons (which it presses).
export function cardKey(event, cardElement) {
  if (typingTarget(event.target) || event.ctrlKey || event.metaKey || event.altKey) return null;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const entry = CARD_KEYS.find((k) => k.keys.includes(key));
  if (!entry) return null;
  if (key === ' ' && event.target !== cardElement && event.target.closest?.('button, select')) return null;
  return { entry, key };
}
