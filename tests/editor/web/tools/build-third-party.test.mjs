// The page's third-party modules as tools/web/build-third-party.mjs builds them from npm.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { JSDOM } from 'jsdom';

let outDir;

before(() => {
  outDir = mkdtempSync(path.join(tmpdir(), 'plumora-third-party-'));
  execFileSync(process.execPath, ['tools/web/build-third-party.mjs', outDir], { stdio: 'pipe' });
});

after(() => rmSync(outDir, { recursive: true, force: true }));

// A canvas stand-in holding an RGBA image, enough for the blur's getImageData/putImageData.
function fakeCanvas(width, height, pixel) {
  const image = { width, height, data: new Uint8ClampedArray(width * height * 4) };
  for (let i = 0; i < width * height; i++) image.data.set(pixel(i % width, Math.floor(i / width)), i * 4);
  const context = {
    getImageData: (x, y, w, h) => ({ width: w, height: h, data: image.data.slice() }),
    putImageData: (data) => image.data.set(data.data),
  };
  return { image, width, height, getContext: () => context };
}

test('stackBlur.js blurs the colour channels of a canvas region and keeps alpha', async () => {
  const { stackBlurCanvas } = await import(pathToFileURL(path.join(outDir, 'stackBlur.js')));
  const canvas = fakeCanvas(8, 8, (x) => (x < 4 ? [255, 0, 0, 200] : [0, 0, 255, 100]));
  stackBlurCanvas(canvas, 0, 0, 8, 8, 2);
  const at = (x, y) => Array.from(canvas.image.data.slice((y * 8 + x) * 4, (y * 8 + x) * 4 + 4));
  const [r, , b, a] = at(3, 4);
  assert.ok(r > 0 && r < 255 && b > 0 && b < 255, `edge pixel mixes both sides: ${at(3, 4)}`);
  assert.equal(a, 200);
  assert.equal(at(4, 4)[3], 100);
});

test('stackBlur.js with only a radius blurs the whole canvas', async () => {
  const { stackBlurCanvas } = await import(pathToFileURL(path.join(outDir, 'stackBlur.js')));
  const whole = fakeCanvas(8, 8, (x) => (x < 4 ? [255, 0, 0, 255] : [0, 0, 255, 255]));
  const region = fakeCanvas(8, 8, (x) => (x < 4 ? [255, 0, 0, 255] : [0, 0, 255, 255]));
  stackBlurCanvas(whole, 3.7);
  stackBlurCanvas(region, 0, 0, 8, 8, 3);
  assert.deepEqual(whole.image.data, region.image.data);
  assert.notEqual(whole.image.data[3 * 4 + 2], 0, 'blue reached the red side');
});

test('stackBlur.js leaves the canvas alone for a radius below 1', async () => {
  const { stackBlurCanvas } = await import(pathToFileURL(path.join(outDir, 'stackBlur.js')));
  const canvas = fakeCanvas(4, 4, (x) => (x < 2 ? [255, 255, 255, 255] : [0, 0, 0, 255]));
  const before = canvas.image.data.slice();
  stackBlurCanvas(canvas, 0, 0, 4, 4, 0.9);
  stackBlurCanvas(canvas, 0);
  assert.deepEqual(canvas.image.data, before);
});

test('lit.min.js is one module exporting LitElement, html, svg, css, render and unsafeHTML that renders', async () => {
  const source = readFileSync(path.join(outDir, 'lit.min.js'), 'utf8');
  assert.doesNotMatch(source, /\bimport\s*[{*"']/, 'bundled: imports nothing');
  const dom = new JSDOM('<!doctype html><body></body>');
  const saved = {};
  for (const name of ['window', 'document', 'Document', 'customElements', 'HTMLElement', 'Node',
                      'ShadowRoot', 'Element', 'CSSStyleSheet', 'MutationObserver', 'DocumentFragment',
                      'requestAnimationFrame']) {
    saved[name] = globalThis[name];
    globalThis[name] = dom.window[name];
  }
  try {
    const lit = await import(pathToFileURL(path.join(outDir, 'lit.min.js')));
    assert.deepEqual(Object.keys(lit).sort(), ['LitElement', 'css', 'html', 'render', 'svg', 'unsafeHTML']);
    class TestElement extends lit.LitElement {
      static styles = lit.css`:host { display: block; }`;
      render() {
        return lit.html`<p>${lit.unsafeHTML('<b>bold</b>')}</p><svg>${lit.svg`<circle r="2"></circle>`}</svg>`;
      }
    }
    customElements.define('orvale-third-party-test', TestElement);
    const element = document.createElement('orvale-third-party-test');
    document.body.appendChild(element);
    await element.updateComplete;
    assert.equal(element.shadowRoot.querySelector('p b').textContent, 'bold');
    const circle = element.shadowRoot.querySelector('svg circle');
    assert.equal(circle.namespaceURI, 'http://www.w3.org/2000/svg', 'svg parts are made in the SVG namespace');
  } finally {
    for (const [name, value] of Object.entries(saved)) globalThis[name] = value;
    dom.window.close();
  }
});

function buildWithPage(pageFolder) {
  const out = mkdtempSync(path.join(tmpdir(), 'plumora-third-party-check-'));
  try {
    execFileSync(process.execPath, ['tools/web/build-third-party.mjs', out, pageFolder], { stdio: 'pipe' });
    return { ok: true, files: readdirSync(out) };
  } catch (error) {
    return { ok: false, message: String(error.stderr), files: readdirSync(out) };
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

test('the build passes the shipped page: everything it imports from a third-party module is exported', () => {
  const result = buildWithPage('editor/web');
  assert.equal(result.ok, true, result.message);
  assert.deepEqual(result.files.sort(), ['lit.min.js', 'stackBlur.js']);
});

test('the build fails for a page script importing a name a third-party module does not export', () => {
  const page = mkdtempSync(path.join(tmpdir(), 'plumora-page-'));
  try {
    mkdirSync(path.join(page, 'js'));
    writeFileSync(path.join(page, 'js', 'good.js'), [
      'import { html, svg as drawing } from "/lib/js/lit.min.js";',
      'import * as Blur from "/lib/js/stackBlur.js";',
      'Blur.stackBlurCanvas(null, 1);',
    ].join('\n'));
    assert.equal(buildWithPage(page).ok, true, 'renamed and namespace imports of exported names pass');
    writeFileSync(path.join(page, 'js', 'bad.js'), [
      'import {',
      '  html,',
      '  classMap,',
      '} from "/lib/js/lit.min.js";',
      'import * as Blur from "/lib/js/stackBlur.js";',
      'Blur.blurImage(null, 1);',
    ].join('\n'));
    const result = buildWithPage(page);
    assert.equal(result.ok, false);
    assert.match(result.message, /js\/bad\.js: classMap is not exported by lit\.min\.js/);
    assert.match(result.message, /js\/bad\.js: blurImage is not exported by stackBlur\.js/);
    assert.doesNotMatch(result.message, /good\.js/);
    assert.deepEqual(result.files, [], 'no module is left for the build to embed');
  } finally {
    rmSync(page, { recursive: true, force: true });
  }
});
