// Builds the pages into the directory the program compiles in. esbuild bundles each page's script
// (Preact and JSX) with code splitting, so the settings page and the overlay share one chunk for
// the framework, the command wrappers and the icons; every script and style sheet gets a content
// tag in its name (/assets/<name>-<tag>.js), the pages' references are rewritten to the tagged
// names, and each page preloads the chunks its script imports. Files in public/ are copied as they
// are. Nothing is fetched: esbuild and Preact come from node_modules (npm ci --ignore-scripts).
import { build } from "esbuild";
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const outArg = args.indexOf("--out");
const out = resolve(root, outArg >= 0 ? args[outArg + 1] : "dist");
const PAGES = ["index.html", "overlay.html", "snippets.html"];
const SCRIPT_RE = /<script type="module" src="\.\/(src\/[^"]+)"><\/script>/g;
const STYLE_RE = /href="\.\/(src\/[^"]+\.css)"/g;

function walk(dir) {
  const found = [];
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) found.push(...walk(p));
    else found.push(p);
  }
  return found;
}

const pages = new Map(PAGES.map((p) => [p, readFileSync(join(root, p), "utf8")]));
const entries = new Set();
for (const html of pages.values()) {
  for (const m of html.matchAll(SCRIPT_RE)) entries.add(m[1]);
  for (const m of html.matchAll(STYLE_RE)) entries.add(m[1]);
}

rmSync(out, { recursive: true, force: true });
const result = await build({
  absWorkingDir: root,
  entryPoints: [...entries],
  outdir: join(out, "assets"),
  bundle: true,
  splitting: true,
  format: "esm",
  target: "es2020",
  jsx: "automatic",
  jsxImportSource: "preact",
  minify: true,
  legalComments: "none",
  entryNames: "[name]-[hash]",
  chunkNames: "[name]-[hash]",
  metafile: true,
  logLevel: "warning",
});

// Source entry ("src/main.jsx") -> its output; output -> the chunks it imports statically.
const byEntry = new Map();
const staticImports = new Map();
const cssBundles = new Map();
const webPath = (p) => "/" + relative(out, resolve(root, p)).split("\\").join("/");
for (const [file, info] of Object.entries(result.metafile.outputs)) {
  if (info.entryPoint) byEntry.set(info.entryPoint, webPath(file));
  if (info.cssBundle) cssBundles.set(webPath(file), webPath(info.cssBundle));
  staticImports.set(
    webPath(file),
    info.imports.filter((i) => i.kind === "import-statement" && !i.external).map((i) => webPath(i.path)),
  );
}

function closure(asset, seen = new Set()) {
  for (const dep of staticImports.get(asset) ?? []) {
    if (!seen.has(dep)) {
      seen.add(dep);
      closure(dep, seen);
    }
  }
  return seen;
}

function target(page, spec) {
  const t = byEntry.get(spec);
  if (!t) throw new Error(`${page} refers to ${spec}, which the build did not produce`);
  return t;
}

function inlineCss(page, asset) {
  const file = join(out, asset);
  const css = readFileSync(file, "utf8").trim();
  // Addresses in a sheet are relative to the sheet; in the page they would point elsewhere.
  if (/url\(|@import/.test(css)) throw new Error(`${page}: ${asset} refers to other files and cannot be put into the page`);
  if (/<\/style/i.test(css)) throw new Error(`${page}: ${asset} holds "</style"`);
  return css;
}

for (const [page, source] of pages) {
  let html = source.replace(SCRIPT_RE, (all, spec) => {
    const script = target(page, spec);
    const preloads = [...closure(script)].map((dep) => `<link rel="modulepreload" href="${dep}">`);
    // The style sheets that the script's modules import come as one bundle, put into the page
    // itself: a linked sheet blocks the first paint until it has been fetched. (The bridge's
    // Content-Security-Policy allows a page's own <style> elements by their hash.)
    const css = cssBundles.get(script);
    const styles = css ? [`<style>${inlineCss(page, css)}</style>`] : [];
    return [...styles, `<script type="module" src="${script}"></script>`, ...preloads].join("\n    ");
  });
  html = html.replace(STYLE_RE, (all, spec) => `href="${target(page, spec)}"`);
  const stray = html.match(/(?:src|href)="\.\/[^"]*"/);
  if (stray) throw new Error(`${page} still refers to ${stray[0]}`);
  writeFileSync(join(out, page), html);
}

// The sheets live in the pages now. An entry's bundle holds the CSS of everything its script
// imports, lazily loaded modules too, so the sheets esbuild also writes beside lazy chunks are
// copies nobody refers to.
const sheets = Object.keys(result.metafile.outputs).filter((f) => f.endsWith(".css"));
for (const f of sheets) rmSync(resolve(root, f), { force: true });

const publicDir = join(root, "public");
for (const f of walk(publicDir)) {
  const dest = join(out, relative(publicDir, f));
  mkdirSync(dirname(dest), { recursive: true });
  copyFileSync(f, dest);
}
const assets = Object.keys(result.metafile.outputs).length - sheets.length;
console.log(`web: built ${PAGES.length} pages and ${assets} assets into ${relative(process.cwd(), out) || "."}`);
