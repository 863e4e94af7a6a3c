#pragma once
// Every export of a producer built with the producer's version script, for
// code that resolves, declares or checks them one by one: X(name) each.

// clang-format off
#define VD_TEST_GENTL_EXPORTS(X)                                                                                       \
    X(GCInitLib) X(GCInitLibShared) X(GCCloseLib) X(GCGetInfo) X(GCGetLastError) X(TLOpen) X(TLClose) X(TLGetInfo)     \
    X(TLGetNumInterfaces) X(TLGetInterfaceID) X(TLGetInterfaceInfo) X(TLOpenInterface) X(TLUpdateInterfaceList)        \
    X(IFClose) X(IFGetInfo) X(IFGetNumDevices) X(IFGetDeviceID) X(IFUpdateDeviceList) X(IFGetDeviceInfo)               \
    X(IFOpenDevice) X(IFGetParentTL) X(DevGetPort) X(DevGetNumDataStreams) X(DevGetDataStreamID) X(DevOpenDataStream)  \
    X(DevGetInfo) X(DevClose) X(DevGetParentIF) X(DSAnnounceBuffer) X(DSAllocAndAnnounceBuffer) X(DSFlushQueue)        \
    X(DSStartAcquisition) X(DSStopAcquisition) X(DSGetInfo) X(DSGetBufferID) X(DSClose) X(DSRevokeBuffer)              \
    X(DSQueueBuffer) X(DSGetBufferInfo) X(DSGetBufferChunkData) X(DSGetParentDev) X(DSGetNumBufferParts)               \
    X(DSGetBufferPartInfo) X(DSGetBufferInfoStacked) X(GCGetPortInfo) X(GCGetPortURL) X(GCGetNumPortURLs)              \
    X(GCGetPortURLInfo) X(GCReadPort) X(GCWritePort) X(GCReadPortStacked) X(GCWritePortStacked) X(GCRegisterEvent)     \
    X(GCUnregisterEvent) X(EventGetData) X(EventGetDataInfo) X(EventGetInfo) X(EventFlush) X(EventKill)
// clang-format on
