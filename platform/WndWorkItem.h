// Handing deferred work to the host's work-item thread.
#pragma once
#include "KestrelShared.h"

BOOL WndQueueWorkItem(tWorkItemList* pWList, tWorkItemRoutine WorkItemRoutine, PVOID pContext);
