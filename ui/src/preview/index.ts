// The lazily loaded preview module: screens import it with import().
export { PageCanvas } from './PageCanvas';
export { PdfPreview } from './PdfPreview';
export { openPdf, decodeBase64, sha256Hex } from './renderer';
