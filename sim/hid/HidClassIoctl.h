// The request with which the simulated host's HidD_GetPreparsedData asks a HID
// collection of the simulated world for its report descriptor (device type 0x0B,
// buffered, any access). The answer is the descriptor's bytes; the completion's byte
// count is its length.
#pragma once

#define SIM_HID_IOCTL_GET_REPORT_DESCRIPTOR 0x000B2004u
#define SIM_HID_MAX_DESCRIPTOR_SIZE 4096u
