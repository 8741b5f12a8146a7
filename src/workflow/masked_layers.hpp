#pragma once

// The layers a cut keeps: those its kept objects name, with what decides their visibility.

#include "workflow/masked_common.hpp"

class QPDF;

namespace quorvane::dossier::cut {

// A layer or layer expression as a content or an object names it, made safe, or null.
Handle safe_layer(Handle value);

// The layer configuration of the layers that stay, their names with them; none without any.
void clean_layers(QPDF& doc);

}  // namespace quorvane::dossier::cut
