// Draws wait for an animation frame and share it: each frame runs queued draws until its time
// budget is spent and leaves the rest to the next frame, so many plots never make one long frame.

const BUDGET_MS = 8;
const queue = new Set();
let frame = null;

export function drawInFrame(fn) {
  queue.add(fn);
  if (frame === null) frame = requestAnimationFrame(run);
}

export function cancelDraw(fn) {
  queue.delete(fn);
}

function run() {
  frame = null;
  const start = performance.now();
  for (const fn of queue) {
    queue.delete(fn);
    fn();
    if (performance.now() - start > BUDGET_MS) break;
  }
  if (queue.size) frame = requestAnimationFrame(run);
}
