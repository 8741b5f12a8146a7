#pragma once

class QPDF;

// What the pages cut from a source that carries a mask may take along: what they need to be
// drawn and their own annotations and fields, and nothing the source held beside them.
namespace quorvane::dossier {

// Keeps of a loaded document only its pages, each with what it needs to be drawn (boxes,
// rotation, the resources its content and appearances use, its layers), its own annotations
// and the form fields that have a widget on one of them. Everything else goes: the structure
// tree, outlines, names, threads, actions of the document and its pages, metadata, the
// information dictionary, XFA, and layers and fields that no kept page uses. Of the kept
// annotations, references to annotations that do not stay, named destinations (resolved to
// a kept page, or dropped), scripts and trigger actions go, and those that carry a file or
// media go whole.
void remove_document_text(QPDF& doc);

}  // namespace quorvane::dossier
