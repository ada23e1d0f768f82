// Builds the page's third-party modules from the pinned npm packages:
//   node tools/web/build-third-party.mjs <outdir> [<page folder>]
// writes <outdir>/lit.min.js (one minified ES module exporting LitElement, html, svg, css, render
// and unsafeHTML) and <outdir>/stackBlur.js (stackBlurCanvas over stackblur-canvas). Nothing built
// here is committed; the build embeds the outputs with the page.
//
// Given the page folder, it then checks every page script's imports from these modules against
// what the built modules export, and fails naming each missing one: a browser refuses a whole
// module graph over one missing export, which leaves the editor blank.
import { build } from 'esbuild';
import { mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

const modules = [
  {
    file: 'lit.min.js',
    source: [
      "export { LitElement, html, svg, css, render } from 'lit';",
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
    metafile: true,
    logLevel: 'warning',
  });
  const [output] = Object.values(result.metafile.outputs);
  return { bytes: result.outputFiles[0].contents, exports: output.exports };
}

async function pageScripts(folder) {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true });
  return entries
    .filter((entry) => entry.isFile() && entry.name.endsWith('.js'))
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name))
    .sort();
}

const importPattern = /\bimport\s*(\{[^}]*\}|\*\s*as\s+[\w$]+)\s*from\s*["']([^"']+)["']/g;

/**
 * The names a script takes from module file `file`: named imports, and the members it reads
 * from a namespace import (`StackBlur.stackBlurCanvas`).
 */
export function importedNames(source, file) {
  const names = [];
  for (const [, clause, specifier] of source.matchAll(importPattern)) {
    if (path.posix.basename(specifier) !== file) continue;
    if (clause.startsWith('{')) {
      for (const part of clause.slice(1, -1).split(',')) {
        const name = part.trim().split(/\s+as\s+/)[0];
        if (name) names.push(name);
      }
    } else {
      const namespace = clause.replace(/^\*\s*as\s+/, '');
      const member = new RegExp(`(?<![\\w$.])${namespace.replace('$', '\\$')}\\.([\\w$]+)`, 'g');
      for (const [, name] of source.matchAll(member)) names.push(name);
    }
  }
  return names;
}

/** "<script>: <name> is not exported by <file>" for every import the built modules lack. */
export async function missingImports(pageFolder, exportsByFile) {
  const problems = [];
  for (const script of await pageScripts(pageFolder)) {
    const source = await readFile(script, 'utf8');
    for (const [file, exported] of Object.entries(exportsByFile)) {
      for (const name of new Set(importedNames(source, file))) {
        if (!exported.includes(name)) {
          problems.push(`${path.relative(pageFolder, script)}: ${name} is not exported by ${file}`);
        }
      }
    }
  }
  return problems;
}

async function main() {
  const [outDir, pageFolder] = process.argv.slice(2);
  if (!outDir) {
    console.error('usage: node tools/web/build-third-party.mjs <outdir> [<page folder>]');
    process.exit(2);
  }
  await mkdir(outDir, { recursive: true });
  const exportsByFile = {};
  for (const module of modules) {
    const { bytes, exports } = await bundle(module);
    exportsByFile[module.file] = exports;
    await writeFile(path.join(outDir, module.file), bytes);
  }
  if (pageFolder) {
    const problems = await missingImports(pageFolder, exportsByFile);
    if (problems.length > 0) {
      // Leave nothing behind that a later build step could take for a good module.
      for (const module of modules) await rm(path.join(outDir, module.file), { force: true });
      console.error(['The page imports names the third-party modules do not export:', ...problems].join('\n  '));
      process.exit(1);
    }
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(error.message ?? error);
    process.exit(1);
  });
}
