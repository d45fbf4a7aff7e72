/*
 * Fills a FilterApi table with the addresses of the filter's entry points, so that host code
 * calling through the table reaches a filter bound at link time.
 */
#include "host/linked_filter.h"

namespace iwphost {

const FilterApi& linkedFilterApi() {
    // Built once, on the first call, even when several threads race to it; the table lives until
    // the program ends, so callers may keep the reference.
    static const FilterApi api = [] {
        FilterApi a;
        a.getRtns = &VwGetRtns;
        a.allocProc = &VwAllocProc;
        a.freeProc = &VwFreeProc;
        a.setUser = &VwSetUser;
        a.getInfo = &VwGetInfo;
        a.getData = &VwGetData;
        a.setData = &VwSetData;
        a.doSpecial = &VwDoSpecial;
        a.streamSection = &VwStreamSection;
        a.soDummy = &SODummy;
        a.streamClose = &VwStreamClose;
        a.streamReadRecord = &VwStreamReadRecord;
        a.getSectionDataFunc = &VwGetSectionDataFunc;
        a.setSectionDataFunc = &VwSetSectionDataFunc;
        a.setSoRtn = &VwSetSoRtn;
        a.localUp = &VwLocalUp;
        a.localDown = &VwLocalDown;
        a.streamTell = &VwStreamTell;
        a.streamSeek = &VwStreamSeek;
        a.streamOpen = &VwStreamOpen;
        a.streamRead = &VwStreamRead;
        return a;
    }();
    return api;
}

}  // namespace iwphost
