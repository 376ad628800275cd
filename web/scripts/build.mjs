// Builds the pages into an output directory the program compiles in: every script and style sheet
// gets a content tag in its name (/assets/<name>-<tag>.js), imports and page references are
// rewritten to the tagged names, and each page preloads the modules its script imports. Files in
// public/ are copied as they are. Uses nothing but Node itself, so the build needs no network.
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, copyFileSync } from "node:fs";
import { dirname, join, relative, resolve, basename } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const outArg = args.indexOf("--out");
const out = resolve(root, outArg >= 0 ? args[outArg + 1] : "dist");
const PAGES = ["index.html", "overlay.html", "snippets.html"];

function walk(dir) {
  const found = [];
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) found.push(...walk(p));
    else found.push(p);
  }
  return found;
}

function tag(bytes) {
  return createHash("sha256").update(bytes).digest("base64url").slice(0, 8);
}

const IMPORT_RE =
  /(\bimport\s*(?:[\w*{}\s,$]*?\bfrom\s*)?|\bexport\s*[\w*{}\s,$]*?\bfrom\s*|\bimport\s*\(\s*)(["'])(\.{1,2}\/[^"']+)\2/g;

// Relative imports of one module, resolved to absolute source paths.
function importsOf(file, text) {
  const deps = [];
  for (const m of text.matchAll(IMPORT_RE)) deps.push(resolve(dirname(file), m[3]));
  return deps;
}

const srcDir = join(root, "src");
const sources = walk(srcDir);
const modules = new Map(); // absolute path -> { text, deps }
for (const f of sources.filter((f) => f.endsWith(".js"))) {
  const text = readFileSync(f, "utf8");
  modules.set(f, { text, deps: importsOf(f, text) });
}

const published = new Map(); // absolute source path -> "/assets/<name>-<tag>.<ext>"
const outputs = new Map(); // "/assets/..." -> contents

function publishModule(file, stack = []) {
  if (published.has(file)) return published.get(file);
  const mod = modules.get(file);
  if (!mod) throw new Error(`import of a missing module: ${relative(root, file)}`);
  if (stack.includes(file)) throw new Error(`import cycle through ${relative(root, file)}`);
  let text = mod.text.replace(IMPORT_RE, (all, head, quote, spec) => {
    const target = publishModule(resolve(dirname(file), spec), [...stack, file]);
    return `${head}${quote}${target}${quote}`;
  });
  const name = `/assets/${basename(file, ".js")}-${tag(text)}.js`;
  published.set(file, name);
  outputs.set(name, text);
  return name;
}

for (const f of modules.keys()) publishModule(f);
for (const f of sources.filter((f) => f.endsWith(".css"))) {
  const text = readFileSync(f);
  const name = `/assets/${basename(f, ".css")}-${tag(text)}.css`;
  published.set(f, name);
  outputs.set(name, text);
}

// Every module a script imports statically, directly or not.
function closure(file, seen = new Set()) {
  for (const dep of modules.get(file)?.deps ?? []) {
    if (!seen.has(dep)) {
      seen.add(dep);
      closure(dep, seen);
    }
  }
  return seen;
}

function buildPage(page) {
  let html = readFileSync(join(root, page), "utf8");
  html = html.replace(/<script type="module" src="(\.\/src\/[^"]+)"><\/script>/g, (all, spec) => {
    const file = resolve(root, spec);
    const target = published.get(file);
    if (!target) throw new Error(`${page} loads a missing script ${spec}`);
    const preloads = [...closure(file)]
      .map((dep) => `<link rel="modulepreload" href="${published.get(dep)}">`)
      .join("\n    ");
    return `<script type="module" src="${target}"></script>${preloads ? "\n    " + preloads : ""}`;
  });
  html = html.replace(/href="(\.\/src\/[^"]+\.css)"/g, (all, spec) => {
    const target = published.get(resolve(root, spec));
    if (!target) throw new Error(`${page} links a missing style sheet ${spec}`);
    return `href="${target}"`;
  });
  const stray = html.match(/(?:src|href)="\.\/[^"]*"/);
  if (stray) throw new Error(`${page} still refers to ${stray[0]}`);
  return html;
}

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, "assets"), { recursive: true });
for (const page of PAGES) writeFileSync(join(out, page), buildPage(page));
for (const [name, text] of outputs) writeFileSync(join(out, name), text);
const publicDir = join(root, "public");
for (const f of walk(publicDir)) {
  const dest = join(out, relative(publicDir, f));
  mkdirSync(dirname(dest), { recursive: true });
  copyFileSync(f, dest);
}
console.log(`web: built ${PAGES.length} pages and ${outputs.size} assets into ${relative(process.cwd(), out) || "."}`);
