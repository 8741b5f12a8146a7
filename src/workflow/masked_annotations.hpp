#pragma once

// The annotations a cut keeps on its pages, with what they may keep and what they paint.

#include "workflow/masked_common.hpp"

#include <memory>
#include <set>

class QPDF;

namespace quorvane::dossier::cut {

class Drawn;

class Annotations {
  public:
    // `pages` are the kept pages, which destinations may name; `fields` the kept field nodes,
    // which a widget's parent and a form action may name.
    Annotations(QPDF& doc, const std::set<QPDFObjGen>& pages, const std::set<QPDFObjGen>& fields);
    ~Annotations();
    Annotations(const Annotations&) = delete;
    Annotations& operator=(const Annotations&) = delete;

    // An annotation kept on `page`, with what it may keep; `kept` are those that stay.
    void clean(Handle annotation, Handle page, const std::set<QPDFObjGen>& kept);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// What an annotation paints: its appearances (streams only), its widget's icons, its overlay.
void annotation_forms(Handle annotation, Drawn& drawn);

}  // namespace quorvane::dossier::cut
