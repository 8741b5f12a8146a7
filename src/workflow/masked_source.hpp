#pragma once

class QPDF;

// What the pages cut from a source that carries a mask may take along: what they need to be
// drawn and their own annotations and fields, and nothing the source held beside them.
namespace quorvane::dossier {

// Keeps of a loaded document only its pages, each with what it needs to be drawn (boxes,
// rotation, resources its content and appearances use, its layers), its own annotations and
// the form fields that have a widget on one of them. Everything else goes: the structure
// tree, outlines, names, threads, actions of the document and its pages, metadata and the
// information dictionary, XFA, layer configurations and fields of pages no longer there.
// Of the annotations kept, references to ones that are no longer there, named destinations
// (resolved to pages that remain, or dropped), scripts and trigger actions go; annotations
// that carry files or media go with their files.
void remove_document_text(QPDF& doc);

}  // namespace quorvane::dossier
