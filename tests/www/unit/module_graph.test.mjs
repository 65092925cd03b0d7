import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const www = resolve(dirname(fileURLToPath(import.meta.url)), '../../../webapp/www');

// Every module main.js reaches through static imports, relative to the www folder. Files the
// build copies in (uPlot) are listed but not read.
function moduleGraph(entry) {
  const seen = new Set();
  const walk = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    if (!existsSync(file)) return;
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/^\s*(?:import|export)\s[^'"]*?from\s+'([^']+)'|^\s*import\s+'([^']+)'/gm)) {
      walk(join(dirname(file), m[1] ?? m[2]));
    }
  };
  walk(join(www, entry));
  return [...seen].map((f) => relative(www, f));
}

test('the page preloads exactly the module graph of main.js', () => {
  const html = readFileSync(join(www, 'index.html'), 'utf8');
  const preloaded = [...html.matchAll(/<link rel="modulepreload" href="{{ STATIC }}\/([^"]+)">/g)].map((m) => m[1]);
  const graph = moduleGraph('js/main.js');
  assert.ok(graph.includes('vendor/uplot/uPlot.esm.js'));
  assert.deepEqual([...preloaded].sort(), [...graph].sort());
  assert.equal(new Set(preloaded).size, preloaded.length, 'each module once');
});
