#pragma once

// The form fields a cut keeps: those with a widget on a kept page, and the form dictionary.

#include "workflow/masked_common.hpp"

#include <set>

class QPDF;

namespace quorvane::dossier::cut {

class Drawn;

// Every field node above and at the kept widgets, for actions that name fields; the form
// dictionary rebuilt from the fields that stay.
void clean_form(QPDF& doc, const std::set<QPDFObjGen>& widgets, std::set<QPDFObjGen>& kept,
                Drawn& drawn);

}  // namespace quorvane::dossier::cut
