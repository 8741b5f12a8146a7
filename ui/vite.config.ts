/// <reference types="vitest/config" />
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The page is served by the desktop program from this origin; Qt WebEngine 6.4
// cannot add response headers there, so the policy travels in a meta element.
export const APP_ORIGIN = 'quorvane://app';

export const CONTENT_SECURITY_POLICY = [
  ['default-src', "'self'"],
  ['script-src', "'self' 'wasm-unsafe-eval'"],
  ['style-src', "'self' 'unsafe-inline'"],
  ['img-src', "'self' asset: data:"],
  ['font-src', "'self'"],
  ['connect-src', `'self' ipc: ${APP_ORIGIN}`],
  ['object-src', "'none'"],
  ['base-uri', "'self'"],
  ['form-action', "'none'"],
  ['worker-src', "'self' blob:"],
]
  .map(([directive, sources]) => `${directive} ${sources}`)
  .join('; ');

// Placed right after the charset so that it governs every element that follows.
function contentSecurityPolicy(): Plugin {
  const meta = `<meta http-equiv="Content-Security-Policy" content="${CONTENT_SECURITY_POLICY}" />`;
  return {
    name: 'quorvane-csp',
    apply: 'build',
    // After Vite's own page plugin, so that the emitted page is there to check.
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const charset = /<meta charset="UTF-8" \/>/;
        if (!charset.test(html)) throw new Error('index.html lacks its charset element');
        return html.replace(charset, (tag) => `${tag}\n    ${meta}`);
      },
    },
    // The policy forbids inline scripts; fail the build rather than ship a blank page.
    generateBundle(_options, bundle) {
      const page = bundle['index.html'];
      if (!page || page.type !== 'asset') throw new Error('index.html missing from the bundle');
      const html = String(page.source);
      if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html)) throw new Error('index.html holds an inline script');
    },
  };
}

// The renderer's packed character maps and standard fonts, served from the
// page's own folders (see src/preview/renderer.ts); copied from the package
// at build time so that no binary is committed.
const PDF_ASSET_FOLDERS = { cmaps: 'pdfjs/cmaps', standard_fonts: 'pdfjs/standard_fonts' } as const;

// The renderer's worker as a classic script, for engines that refuse a module worker to
// the page's custom scheme; only its closing export differs from the module.
export const CLASSIC_WORKER = 'pdfjs/pdf.worker.js';

function classicWorker(root: string): string {
  const module = readFileSync(join(root, 'legacy', 'build', 'pdf.worker.min.mjs'), 'utf8');
  const closing = /export\s*\{[^}]*\};?\s*$/;
  if (!closing.test(module)) throw new Error('the renderer worker no longer ends with its one export');
  return module.replace(closing, '');
}

function pdfRendererAssets(): Plugin {
  const root = dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json'));
  const files = () =>
    Object.entries(PDF_ASSET_FOLDERS).flatMap(([folder, target]) =>
      readdirSync(join(root, folder))
        .filter((name) => !name.startsWith('LICENSE'))
        .map((name) => ({ fileName: `${target}/${name}`, read: () => readFileSync(join(root, folder, name)) })),
    );
  const all = () => [...files(), { fileName: CLASSIC_WORKER, read: () => Buffer.from(classicWorker(root)) }];
  return {
    name: 'quorvane-pdf-assets',
    generateBundle() {
      for (const { fileName, read } of all()) this.emitFile({ type: 'asset', fileName, source: read() });
    },
    configureServer(server) {
      const served = new Map(all().map((file) => [`/${file.fileName}`, file]));
      server.middlewares.use((request, response, next) => {
        const file = served.get((request.url ?? '').split('?')[0]);
        if (!file) return next();
        response.setHeader('Content-Type', file.fileName.endsWith('.js') ? 'text/javascript' : 'application/octet-stream');
        response.end(file.read());
      });
    },
  };
}

export default defineConfig({
  plugins: [react(), contentSecurityPolicy(), pdfRendererAssets()],
  base: '/',
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    // The polyfill is an inline script, which the policy forbids.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    // Screens typed into key by key take a few seconds on a loaded machine; 5 s (the default)
    // turned load into failures.
    testTimeout: 20_000,
  },
});
