// Decides when a poller may read: the tab is visible, the server is there, and (for a plot)
// the plot is on screen. Also adds up the read rates for the top bar.
import { on } from './events.js';
import { isOnline } from './connection.js';

const tracked = new Set();

function apply(entry) {
  entry.poller.setVisible(!document.hidden && isOnline() && entry.onScreen);
}

function applyAll() {
  for (const entry of tracked) apply(entry);
}

document.addEventListener('visibilitychange', applyAll);
on('connection:state', applyAll);

const observer = new IntersectionObserver((records) => {
  for (const record of records) {
    for (const entry of tracked) {
      if (entry.element === record.target) {
        entry.onScreen = record.isIntersecting;
        apply(entry);
      }
    }
  }
});

export const visibility = {
  // Returns the function that stops tracking.
  track(poller, element = null) {
    // Taken as on screen until the observer's first report (a frame later): the first read
    // of a card on screen need not wait for it, and one that is not stops before its turn.
    const entry = { poller, element, onScreen: true };
    tracked.add(entry);
    if (element) observer.observe(element);
    apply(entry);
    return () => {
      tracked.delete(entry);
      if (element) observer.unobserve(element);
    };
  },

  // Reads per second of every poller that is reading now.
  totalRate() {
    let sum = 0;
    for (const { poller } of tracked) if (poller.active && poller.rateHz) sum += Math.min(poller.rateHz, 1000 / poller.period);
    return sum;
  },
};
