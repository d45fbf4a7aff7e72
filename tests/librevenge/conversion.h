// Runs a Wang IWP file in memory through the linked filter into a LibrevengeAdapter over
// a DocumentRecorder, or into one of the librevenge writers.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/charset.h"
#include "host/io.h"
#include "librevenge/adapter.h"
#include "librevenge/wang_iwp_document.h"
#include "librevenge/writers.h"
#include "tests/kit/linked_filter.h"
#include "tests/librevenge/document_recorder.h"

namespace iwptest {

// The first star unwraps the result of the lookup, the second the pointer inside it. There is no
// check, so the name must be one that charsetNamed knows.
inline const iwphost::Charset& charset(const char* name) { return **iwphost::charsetNamed(name); }

// Failures are noted with EXPECT because ASSERT can only return from a function without a result;
// the caller then gets whatever was recorded. finish() has to run before the return, as the calls
// that end the document come from it.
inline DocumentRecorder recordDocument(const std::vector<uint8_t>& file, const char* charsetName = "latin1") {
    DocumentRecorder recorder;
    auto io = iwphost::memoryHostIo(file);
    iwphost::LibrevengeAdapter adapter(recorder, charset(charsetName));
    auto reads = iwphost::runFilterInto(iwpkit::linkedFilter(), io->hostIo(), adapter);
    EXPECT_TRUE(reads.ok()) << (reads ? "" : reads.error().message);
    EXPECT_TRUE(adapter.finish().ok());
    return recorder;
}

// Runs like recordDocument, but gives back the bytes written. They are taken only after finish(),
// since a writer's output is not complete until then. No limits are passed, which makes this the
// yardstick for output under a budget.
inline std::string writeDocument(iwphost::LibrevengeFormat format, const std::vector<uint8_t>& file,
                                 const char* charsetName = "latin1", const iwphost::PageFont& font = {}) {
    std::ostringstream out;
    auto io = iwphost::memoryHostIo(file);
    auto writer = iwphost::makeLibrevengeWriter(format, out, charset(charsetName), {.font = font});
    auto reads = iwphost::runFilterInto(iwpkit::linkedFilter(), io->hostIo(), *writer);
    EXPECT_TRUE(reads.ok()) << (reads ? "" : reads.error().message);
    auto done = writer->finish();
    EXPECT_TRUE(done.ok()) << (done ? "" : done.error().message);
    return out.str();
}

}  // namespace iwptest
