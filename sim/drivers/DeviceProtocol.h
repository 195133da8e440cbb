/* The control codes, requests and lengths that the receiver and keyboard filter
 * drivers answer, in C for the drivers. The module's own headers (KestrelReceiver.h,
 * KestrelKeyboardFilter.h) carry the same values for user mode; the Wine test of
 * the drivers checks at compile time that the two agree. */
#ifndef KSTR_DEVICE_PROTOCOL_H
#define KSTR_DEVICE_PROTOCOL_H

/* The receiver: a 24-byte block (Length, Request, DeviceIndex, 18 data bytes)
 * answered in place; FILE_DEVICE_UNKNOWN, METHOD_BUFFERED. */
#define KSTR_RCV_CTL_CODE(function) ((0x22u << 16) | ((function) << 2))
#define KSTR_RCV_QUERY_RECEIVER KSTR_RCV_CTL_CODE(0x901u)
#define KSTR_RCV_SET_RECEIVER KSTR_RCV_CTL_CODE(0x902u)
#define KSTR_RCV_QUERY_DEVICE KSTR_RCV_CTL_CODE(0x903u)
#define KSTR_RCV_KEY_AND_FLOCK KSTR_RCV_CTL_CODE(0x906u)
#define KSTR_RCV_READ_EVENT KSTR_RCV_CTL_CODE(0x907u)

#define KSTR_RCV_RECEIVER_LOCK 1u
#define KSTR_RCV_SET_CHANNEL 11u
#define KSTR_RCV_GET_VID_PID 20u
#define KSTR_RCV_GET_CRYPTO_KEY 23u
#define KSTR_RCV_GET_SUB_DEVICE_ID 24u
#define KSTR_RCV_GET_DEVICE_ID 25u
#define KSTR_RCV_GET_BATTERY 26u
#define KSTR_RCV_GET_CHANNEL 27u
#define KSTR_RCV_GET_SECURED_STATE 29u
#define KSTR_RCV_FLOCK 30u

#define KSTR_RCV_LENGTH_SHORT 8u
#define KSTR_RCV_LENGTH_KEY 22u
#define KSTR_RCV_LENGTH_EVENT 20u
#define KSTR_RCV_BLOCK_SIZE 24u
#define KSTR_RCV_HEADER_SIZE 6u
#define KSTR_RCV_STATUS_FIELD_OFFSET 6u
#define KSTR_RCV_NOT_REPORTED 0xFFu

/* The USB keyboard filter. */
#define KSTR_KBD_NOTIFICATIONS 0x222404u
#define KSTR_KBD_READ 0x222408u
#define KSTR_KBD_PRODUCT_ID 0x22240Cu
#define KSTR_KBD_VENDOR_REQUEST 0x222414u
#define KSTR_KBD_COMMAND_SIZE 24u
#define KSTR_KBD_VENDOR_REQUEST_SIZE 16u
#define KSTR_KBD_REQUEST_GET_FLOCK 31u
#define KSTR_KBD_COMMAND_REQUEST_OFFSET 2u
#define KSTR_KBD_COMMAND_VALUE_OFFSET 6u
/* The vendor request's setup packet: type, request, value, index, length, then the
 * 8-byte address of the data. */
#define KSTR_KBD_VENDOR_TYPE 0x40u
#define KSTR_KBD_VENDOR_REQUEST_CODE 0x02u
#define KSTR_KBD_VENDOR_VALUE 0x001Au
#define KSTR_KBD_VENDOR_ADDRESS_OFFSET 8u

/* The path prefixes the module builds: the filter's link is this prefix and the
 * interface path from its eighth character on; the receiver is opened at its
 * interface path followed by the suffix. */
#define KSTR_KBD_LINK_PREFIX L"\\DosDevices\\QUSBKBD"
#define KSTR_KBD_PATH_SKIP 7u
#define KSTR_RCV_PATH_SUFFIX L"\\QHidusbK"

#endif /* KSTR_DEVICE_PROTOCOL_H */
