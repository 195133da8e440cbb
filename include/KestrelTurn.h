// A turn: one thread at a time through a short section that never waits for
// another thread while inside. The word keeps its width and layout (a LONG, 0 when
// free), so a turn can sit in any record; taking it polls, with a pause between
// tries, for sections too short to deserve a kernel object.
#pragma once
#include <atomic>

#include "KestrelPlatform.h"

// TRUE when the turn was free and is now the caller's.
inline bool TurnTry(LONG& lTurn) { return std::atomic_ref<LONG>(lTurn).exchange(1, std::memory_order_acquire) == 0; }

inline void TurnTake(LONG& lTurn, DWORD dwPauseMs) {
  while (!TurnTry(lTurn)) Sleep(dwPauseMs);
}

inline void TurnGive(LONG& lTurn) { std::atomic_ref<LONG>(lTurn).store(0, std::memory_order_release); }
