// The entry points that read the document: each hands its call to the operation that
// does the work, in the folder whose concern it is.
#include "boundary/host_calls.h"
#include "document/save_points.h"
#include "input/local_stream.h"
#include "text/text_decoder.h"

extern "C" {

// A new reader starts the host's registrations afresh: every routine slot holds the
// no-op routine until VwSetSoRtn fills it.
IWP_EXPORT void IWP_CDECL VwLocalUp(HostIo* io, LocalStream** out, FilterProc* proc) {
    *out = iwp::openReader(io);
    iwp::resetHostRoutines(proc);
}

IWP_EXPORT void IWP_CDECL VwLocalDown(LocalStream* stream, HostIo** outIo) { *outIo = iwp::closeReader(stream); }

IWP_EXPORT int32_t IWP_CDECL VwStreamOpen(LocalStream* stream, uint32_t, uint32_t, uint32_t* info, FilterProc* proc) {
    iwp::openDocument(stream, info, proc);
    return 0;
}

IWP_EXPORT int32_t IWP_CDECL VwStreamRead(LocalStream* stream, FilterProc* proc) {
    iwp::readStretch(stream, proc);
    return 0;
}

IWP_EXPORT int32_t IWP_CDECL VwStreamTell(LocalStream* stream, FilterProc* proc) {
    iwp::tellPosition(stream, proc);
    return 0;
}

IWP_EXPORT int32_t IWP_CDECL VwStreamSeek(LocalStream* stream, FilterProc* proc) {
    iwp::resumeAt(stream, proc);
    return 0;
}

}  // extern "C"
