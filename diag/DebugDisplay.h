// Inside the Debug unit: the diagnostic display. Every process that traces connects
// to the display section as a client; a process that displays a line is also the
// server that starts the viewer when none runs.
#pragma once
#include "DebugInternal.h"
#include "KestrelBugShow.h"

// Process state of the display: the mapped section (NULL while not connected) and
// the event that wakes the viewer. Only the display step of a trace line changes
// them, one thread at a time.
extern tBsSection* BsData;
extern HANDLE BsEvent;

void BsInitializeClient(void);
void BsInitializeServer(void);
void BsDisplay(const char* pText);
BOOL BsCreateEvent(const char* pSectionName);
BOOL BsConnectSharedMemory(const char* pSectionName);
void BsDisconnectSharedMemory(void);
BOOL BsClientSavePid(void);
BOOL BsLaunchExe(const char* pSectionName);
// The handle of the viewer this process started is given up (the module's unload).
void BsForgetViewer(void);
// Process detach: the client entry of this process is given back.
void BsClientDetach(void);

// The display code traces only as function traces under its own names, and its
// failures as error lines; none of them reaches the display (the step is busy).
#define KESTREL_BS_TRACE(name, ...) \
  (void)(DebugFunctionTraceWanted() && DebugEnterFunction(name) && DebugFunctionTrace(__VA_ARGS__))
#define KESTREL_BS_ERROR(name, ...) (void)(DebugEnterFunction(name) && DebugError(__VA_ARGS__))

// Text of a handle or address in the display's own traces (32 bits, as they print it).
inline unsigned BsTraceValue(const void* p) { return (unsigned)(ULONG_PTR)p; }
