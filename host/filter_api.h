// The filter as the host reaches it: one function pointer per exported entry point.
// The host library never links the filter; whoever drives it fills a FilterApi, from
// dlsym on the loaded module or from the statically linked functions of a test.
//
//   FilterApi api;
//   forEachEntryPoint(api, [&](const char* name, auto& fn) {
//       fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(module, name));
//   });
#pragma once

#include "boundary/iwpfilter.h"

namespace iwphost {

struct FilterApi {
    decltype(&VwGetRtns) getRtns = nullptr;
    decltype(&VwAllocProc) allocProc = nullptr;
    decltype(&VwFreeProc) freeProc = nullptr;
    decltype(&VwSetUser) setUser = nullptr;
    decltype(&VwGetInfo) getInfo = nullptr;
    decltype(&VwGetData) getData = nullptr;
    decltype(&VwSetData) setData = nullptr;
    decltype(&VwDoSpecial) doSpecial = nullptr;
    decltype(&VwStreamSection) streamSection = nullptr;
    decltype(&SODummy) soDummy = nullptr;
    decltype(&VwStreamClose) streamClose = nullptr;
    decltype(&VwStreamReadRecord) streamReadRecord = nullptr;
    decltype(&VwGetSectionDataFunc) getSectionDataFunc = nullptr;
    decltype(&VwSetSectionDataFunc) setSectionDataFunc = nullptr;
    decltype(&VwSetSoRtn) setSoRtn = nullptr;
    decltype(&VwLocalUp) localUp = nullptr;
    decltype(&VwLocalDown) localDown = nullptr;
    decltype(&VwStreamTell) streamTell = nullptr;
    decltype(&VwStreamSeek) streamSeek = nullptr;
    decltype(&VwStreamOpen) streamOpen = nullptr;
    decltype(&VwStreamRead) streamRead = nullptr;
};

// Calls visit(exportName, slot) for each of the 21 entry points, in export order.
template <typename Api, typename Visit>
void forEachEntryPoint(Api& api, Visit&& visit) {
    visit("VwGetRtns", api.getRtns);
    visit("VwAllocProc", api.allocProc);
    visit("VwFreeProc", api.freeProc);
    visit("VwSetUser", api.setUser);
    visit("VwGetInfo", api.getInfo);
    visit("VwGetData", api.getData);
    visit("VwSetData", api.setData);
    visit("VwDoSpecial", api.doSpecial);
    visit("VwStreamSection", api.streamSection);
    visit("SODummy", api.soDummy);
    visit("VwStreamClose", api.streamClose);
    visit("VwStreamReadRecord", api.streamReadRecord);
    visit("VwGetSectionDataFunc", api.getSectionDataFunc);
    visit("VwSetSectionDataFunc", api.setSectionDataFunc);
    visit("VwSetSoRtn", api.setSoRtn);
    visit("VwLocalUp", api.localUp);
    visit("VwLocalDown", api.localDown);
    visit("VwStreamTell", api.streamTell);
    visit("VwStreamSeek", api.streamSeek);
    visit("VwStreamOpen", api.streamOpen);
    visit("VwStreamRead", api.streamRead);
}

// True when every entry point has been filled in.
inline bool isComplete(const FilterApi& api) {
    bool complete = true;
    forEachEntryPoint(api, [&](const char*, const auto& fn) { complete = complete && fn != nullptr; });
    return complete;
}

}  // namespace iwphost
