#pragma once

#include "base/errors.hpp"

#include <atomic>

class QPDF;

// What the pages cut from a source that carries a mask may take along: what they draw and
// their own annotations and fields, built up from their contents, and nothing the source held
// beside them.
namespace quorvane::dossier {

// Keeps of a loaded document only its pages, each with what it needs to be drawn (boxes,
// rotation, contents, and resources of its own holding only what its operators name, the
// same for every form, pattern, glyph and soft mask drawn in turn), its own annotations and
// the form fields that have a widget on one of them. Everything else goes: the structure
// tree, outlines, names, threads, actions of the document and its pages, metadata, the
// information dictionary, XFA, and layers and fields that no kept page uses. Of every kept
// object only the keys it needs to be drawn or to work stay; of the kept annotations,
// references to annotations that do not stay, named destinations (resolved to a kept page,
// or dropped), scripts, launches, addresses other than web and mail, and trigger actions
// go, and those that carry a file or media go whole.
//
// "UNREADABLE_PAGE", naming the page by its position in `doc`, when a content of a page
// cannot be read (what it draws cannot be told, so nothing is kept on a guess), or
// "DAMAGED_PDF" when that content belongs to the form's default resources; "CANCELLED" once
// `cancel` is set, seen between contents.
errors::Status remove_document_text(QPDF& doc, const std::atomic<bool>& cancel);

}  // namespace quorvane::dossier
