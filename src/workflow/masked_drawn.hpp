#pragma once

// What the kept contents draw, built up from their operators: resources of their own for
// every content, each resource trimmed to what draws it.

#include "workflow/masked_common.hpp"

#include <atomic>
#include <memory>

class QPDF;

namespace quorvane::dossier::cut {

// Builds what the kept contents draw: every content gets resources of its own, holding for
// each kind only the names its operators use as that kind, each resource kept with only the
// keys it needs to be drawn and, where it draws in turn, resources built the same way. A
// content is read once for each set of resources it is read with. Throws `Refused`.
class Drawn {
  public:
    Drawn(QPDF& doc, const std::atomic<bool>& cancel);
    ~Drawn();
    Drawn(const Drawn&) = delete;
    Drawn& operator=(const Drawn&) = delete;

    // The page's contents, with its resources as the source gave them.
    void page(Handle page);

    // A form shown on its own (an appearance, an icon), with no resources to inherit.
    Handle form(Handle stream);

    // The fonts of a form's default resources, as a widget or the form dictionary holds them.
    Handle default_resources(Handle resources);

    // Once every content is read: the fonts written anew from what the contents show with
    // them. Throws `Refused`, with `number` the page that first showed the font at fault.
    void finish(std::size_t& number);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::dossier::cut
