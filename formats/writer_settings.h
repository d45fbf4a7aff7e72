// What a document writer is told beside its stream and charset: where the document came
// from (for the formats that can say it), the bounds on what one document may cost it,
// and the font its page is set in.
#pragma once

#include "formats/document_origin.h"
#include "formats/page_font.h"
#include "host/sink.h"

namespace iwphost {

// Each member has its default, so that a caller names only what it sets
// ({.font = font}).
struct WriterSettings {
    DocumentOrigin origin = {};
    WriterLimits limits = {};
    PageFont font = {};
};

}  // namespace iwphost
