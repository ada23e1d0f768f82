// Builds the page's third-party modules from the pinned npm packages:
//   node tools/web/build-third-party.mjs <outdir>
// writes <outdir>/lit.min.js (one minified ES module exporting LitElement, html, css and
// unsafeHTML) and <outdir>/stackBlur.js (stackBlurCanvas over stackblur-canvas). Nothing built
// here is committed; the build embeds the outputs with the page.
import { build } from 'esbuild';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

const modules = [
  {
    file: 'lit.min.js',
    source: [
      "export { LitElement, html, css } from 'lit';",
      "export { unsafeHTML } from 'lit/directives/unsafe-html.js';",
    ].join('\n'),
  },
  {
    file: 'stackBlur.js',
    // The page blurs the colour channels of a whole canvas or of a region of it:
    //   stackBlurCanvas(canvas, radius)
    //   stackBlurCanvas(canvas, topX, topY, width, height, radius)
    // The canvas may be given by its element id. The radius is taken as a whole number; below 1
    // nothing is blurred.
    source: [
      "import { canvasRGB } from 'stackblur-canvas';",
      'export function stackBlurCanvas(canvas, ...region) {',
      '  if (region.length <= 1) {',
      "    const element = typeof canvas === 'string' ? document.getElementById(canvas) : canvas;",
      '    canvasRGB(element, 0, 0, element.width, element.height, region[0]);',
      '  } else {',
      '    canvasRGB(canvas, ...region);',
      '  }',
      '}',
    ].join('\n'),
  },
];

async function bundle({ file, source }) {
  const result = await build({
    stdin: { contents: source, resolveDir: root, sourcefile: file, loader: 'js' },
    bundle: true,
    format: 'esm',
    minify: true,
    legalComments: 'inline',
    target: 'es2020',
    platform: 'browser',
    write: false,
    logLevel: 'warning',
  });
  return result.outputFiles[0].contents;
}

async function main() {
  const outDir = process.argv[2];
  if (!outDir) {
    console.error('usage: node tools/web/build-third-party.mjs <outdir>');
    process.exit(2);
  }
  await mkdir(outDir, { recursive: true });
  for (const module of modules) {
    const bytes = await bundle(module);
    await writeFile(path.join(outDir, module.file), bytes);
  }
}

main().catch((error) => {
  console.error(error.message ?? error);
  process.exit(1);
});
