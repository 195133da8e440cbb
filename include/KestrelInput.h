// Key and roller delivery: the event data handed to clients, the forward code that
// names an input towards the system, and the 32-byte send-input request that the
// host's device-control entry takes with QD_SEND_INPUT. The request mirrors the
// system's input record with 32-bit fields; its layout is binding and checked below.
// The core floor (module/core/KestrelCore.h) defines the delivery operations.
#pragma once
#include <cstddef>
#include "KestrelDevice.h"

// Key event data: the key code in bits 0-23 and one of these.
#define KESTREL_KEY_PRESSED 0x01000000u
#define KESTREL_KEY_RELEASED 0x02000000u
#define KESTREL_KEY_CODE_MASK 0x00FFFFFFu
// The module's own key code of the F-Lock key (page 9).
#define KESTREL_KEY_CODE_FLOCK 0x00090040u

// Forward code: bits 0-15 are a scan code (bit 31), else a Unicode character (bit
// 28), else a virtual key; bit 30 marks an extended key. 0 sends nothing.
#define KESTREL_FORWARD_SCAN_CODE 0x80000000u
#define KESTREL_FORWARD_EXTENDED 0x40000000u
#define KESTREL_FORWARD_UNICODE 0x10000000u

// The device identifier the host's device-control entry takes for system input.
#define KESTREL_SEND_INPUT_DEVICE_ID 0xFFFFFFFFFFFFFFFEull
#define KESTREL_SEND_INPUT_SIZE 32u

#define KESTREL_INPUT_MOUSE 0u
#define KESTREL_INPUT_KEYBOARD 1u

// Keyboard flags of the request.
#define KESTREL_KEY_FLAG_EXTENDED 0x1u
#define KESTREL_KEY_FLAG_UP 0x2u
#define KESTREL_KEY_FLAG_UNICODE 0x4u
#define KESTREL_KEY_FLAG_SCANCODE 0x8u

// Wheel form: mouse flag and the wheel data of one roller step.
#define KESTREL_MOUSE_FLAG_WHEEL 0x800u
#define KESTREL_WHEEL_STEP 120

typedef struct tSendInputKeyboard {
  USHORT wVk;     // 8
  USHORT wScan;   // 10, scan code or Unicode character
  ULONG dwFlags;  // 12
  ULONG time;     // 16
  ULONG dwExtra;  // 20
  ULONG _r18[2];  // 24
} tSendInputKeyboard;

typedef struct tSendInputMouse {
  LONG dx;         // 8
  LONG dy;         // 12
  LONG mouseData;  // 16, wheel data
  ULONG dwFlags;   // 20
  ULONG time;      // 24
  ULONG dwExtra;   // 28
} tSendInputMouse;

typedef struct tSendInputRequest {
  ULONG ulSize;  // 0, KESTREL_SEND_INPUT_SIZE
  ULONG ulType;  // 4, KESTREL_INPUT_KEYBOARD or KESTREL_INPUT_MOUSE
  union {
    tSendInputKeyboard ki;
    tSendInputMouse mi;
  };
} tSendInputRequest;

static_assert(sizeof(tSendInputRequest) == KESTREL_SEND_INPUT_SIZE);
static_assert(offsetof(tSendInputRequest, ulSize) == 0);
static_assert(offsetof(tSendInputRequest, ulType) == 4);
static_assert(offsetof(tSendInputRequest, ki) + offsetof(tSendInputKeyboard, wVk) == 8);
static_assert(offsetof(tSendInputRequest, ki) + offsetof(tSendInputKeyboard, wScan) == 10);
static_assert(offsetof(tSendInputRequest, ki) + offsetof(tSendInputKeyboard, dwFlags) == 12);
static_assert(offsetof(tSendInputRequest, ki) + offsetof(tSendInputKeyboard, time) == 16);
static_assert(offsetof(tSendInputRequest, ki) + offsetof(tSendInputKeyboard, dwExtra) == 20);
static_assert(offsetof(tSendInputRequest, mi) + offsetof(tSendInputMouse, dx) == 8);
static_assert(offsetof(tSendInputRequest, mi) + offsetof(tSendInputMouse, dy) == 12);
static_assert(offsetof(tSendInputRequest, mi) + offsetof(tSendInputMouse, mouseData) == 16);
static_assert(offsetof(tSendInputRequest, mi) + offsetof(tSendInputMouse, dwFlags) == 20);
static_assert(offsetof(tSendInputRequest, mi) + offsetof(tSendInputMouse, time) == 24);
static_assert(offsetof(tSendInputRequest, mi) + offsetof(tSendInputMouse, dwExtra) == 28);
