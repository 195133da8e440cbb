// The simulated plug-and-play world: device nodes with parents and children,
// device interfaces of interface classes, and the device-change broadcasts that
// windows registered with RegisterDeviceNotificationA receive. Test API of the
// simulated world (Linux only); the layer's SetupDi* enumerates what is built here.
//
// Node ids are 32-bit and never reused while the process runs; interface ids
// likewise. Interfaces enumerate in the order they were added. Every function is
// safe to call from any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kwin32/testing.h"
#include "kwin32/types.h"

namespace simpnp {

using NodeId = uint32_t;
using InterfaceId = uint32_t;
constexpr NodeId kNoNode = 0;
constexpr InterfaceId kNoInterface = 0;

// Interface classes the world knows by name.
KWIN32_TESTAPI extern const GUID kHidClassGuid;          // {4D1E55B2-F16F-11CF-88CB-001111000030}
KWIN32_TESTAPI extern const GUID kReceiverClassGuid;     // {4C55B846-B486-4563-9E67-3DBFD5AB7784}
KWIN32_TESTAPI extern const GUID kKeyboardFilterClassGuid;  // {78BB0AFC-68EA-4FC2-8499-9AE9D54A3A0E}

// Empties the tree; its keyboard filters and HID collections stop being served.
// Registrations and open information sets stay (they belong to their windows and
// callers); settings return to their defaults.
KWIN32_TESTAPI void Reset();

// ---- Nodes ----
// A child of `parent`, or a root when `parent` is kNoNode. kNoNode when the
// parent does not exist.
KWIN32_TESTAPI NodeId AddNode(NodeId parent, const std::string& description);
KWIN32_TESTAPI bool NodeExists(NodeId node);
// False for a root and for a node that does not exist.
KWIN32_TESTAPI bool GetParent(NodeId node, NodeId* parent);
KWIN32_TESTAPI std::vector<NodeId> Children(NodeId node);
KWIN32_TESTAPI std::string NodeDescription(NodeId node);
// A chain of `depth` nodes, each the child of the one before, the first under
// `parent`; returns them top-down.
KWIN32_TESTAPI std::vector<NodeId> AddChain(NodeId parent, int depth, const std::string& description);
// Takes the node and everything below it out of the tree; their interfaces stop
// being present. No broadcast (use Remove/SurpriseRemove on the interfaces first).
KWIN32_TESTAPI void RemoveNode(NodeId node);

// ---- Interfaces ----
// kNoInterface when the node does not exist or the path is empty.
KWIN32_TESTAPI InterfaceId AddInterface(NodeId node, const GUID& interfaceClass, const std::string& path,
                                        bool present = true);
KWIN32_TESTAPI void SetInterfacePresent(InterfaceId id, bool present);
KWIN32_TESTAPI bool InterfacePresent(InterfaceId id);
KWIN32_TESTAPI std::string InterfacePath(InterfaceId id);
KWIN32_TESTAPI NodeId InterfaceNode(InterfaceId id);
// Paths compare without regard to letter case, as the system does.
KWIN32_TESTAPI InterfaceId FindInterfaceByPath(const std::string& path);
KWIN32_TESTAPI std::vector<InterfaceId> InterfacesOfNode(NodeId node);
// Makes SetupDiGetDeviceInterfaceDetailA with a buffer fail for this interface
// with `error` (0 restores it); the size query still answers.
KWIN32_TESTAPI void SetDetailError(InterfaceId id, DWORD error);

// ---- Broadcasts ----
// How the interface path is spelled in interface broadcasts: the system does not
// promise the spelling that enumeration gives.
enum class NameCase { AsEnumerated, Upper, Lower };
KWIN32_TESTAPI void SetBroadcastNameCase(NameCase nameCase);
// Limit, in real milliseconds, for each window to answer a broadcast (0 = the
// default, 20 s). A window whose thread does not pump messages times out.
KWIN32_TESTAPI void SetBroadcastLimitMs(DWORD realMs);

// What became of one broadcast (or of a sequence, summed).
struct Delivery {
  int sent = 0;      // windows the message was sent to
  int answered = 0;  // their procedure returned in time
  int timedOut = 0;  // no answer within the limit
  int gone = 0;      // the window no longer exists
  int denied = 0;    // answered BROADCAST_QUERY_DENY
};

// One WM_DEVICECHANGE with `event` to every window registered for the
// interface's class, carrying a DEV_BROADCAST_DEVICEINTERFACE_A.
KWIN32_TESTAPI Delivery BroadcastInterface(InterfaceId id, DWORD event);
// The same for a name that may belong to no interface of the tree (one nobody has
// seen, or the empty name), as a broadcast of the class carries it.
KWIN32_TESTAPI Delivery BroadcastInterfaceName(const GUID& interfaceClass, const std::string& path, DWORD event);
// One WM_DEVICECHANGE with `event` to every window registered for `handle`,
// carrying a DEV_BROADCAST_HANDLE with the registration's own notify handle.
KWIN32_TESTAPI Delivery BroadcastHandle(HANDLE handle, DWORD event);
// DBT_CONFIGCHANGED (lParam 0) to every top-level window.
KWIN32_TESTAPI Delivery BroadcastConfigChanged();

// Handles opened on an interface hear its removal through their registrations.
KWIN32_TESTAPI void BindHandle(InterfaceId id, HANDLE handle);
KWIN32_TESTAPI void UnbindHandle(HANDLE handle);

// The interface becomes present; DBT_DEVICEARRIVAL to its class.
KWIN32_TESTAPI Delivery Arrive(InterfaceId id);
// An orderly removal: DBT_DEVICEQUERYREMOVE to the class and to the handles bound
// to the interface; if a window denies it, DBT_DEVICEQUERYREMOVEFAILED to both and
// the interface stays; otherwise DBT_DEVICEREMOVEPENDING, the interface stops being
// present, then DBT_DEVICEREMOVECOMPLETE.
KWIN32_TESTAPI Delivery Remove(InterfaceId id);
// A surprise removal: the interface stops being present, then only
// DBT_DEVICEREMOVECOMPLETE to the class and the bound handles.
KWIN32_TESTAPI Delivery SurpriseRemove(InterfaceId id);

// Leak checks.
KWIN32_TESTAPI size_t RegistrationCount();
KWIN32_TESTAPI size_t OpenInfoSetCount();

// ---- Topologies ----
// A root, a host controller under it and a root hub under that.
struct UsbAncestors {
  NodeId root = kNoNode;
  NodeId controller = kNoNode;
  NodeId hub = kNoNode;
};
KWIN32_TESTAPI UsbAncestors AddUsbAncestors();

struct KeyboardFilter;  // SimKeyboardFilter.h
enum class HidCollectionKind;  // SimHidDescriptors.h

struct UsbDeviceOptions {
  USHORT vendorId = 0x0D5A;
  USHORT productId = 0;  // 0: a default per kind
  // Without a list of kinds: a boot keyboard, the standard consumer-control
  // collection, then vendor collections, as many as hidCollections says.
  int hidCollections = 2;
  std::vector<HidCollectionKind> collectionKinds;
  bool present = true;   // false: built, waiting for Arrive
};

// A cordless receiver: a composite node with two children, the receiver-driver
// node (receiver interface) and the keyboard-filter node (keyboard filter
// interface, served by a keyboard filter that answers the receiver's product id);
// HID collections (HID interfaces with their descriptors) under the filter node.
struct UsbReceiver {
  NodeId composite = kNoNode;
  NodeId receiverNode = kNoNode;
  NodeId filterNode = kNoNode;
  std::vector<NodeId> collections;
  InterfaceId receiverInterface = kNoInterface;
  InterfaceId filterInterface = kNoInterface;
  std::vector<InterfaceId> hidInterfaces;
  KeyboardFilter* filter = nullptr;
};
KWIN32_TESTAPI UsbReceiver AddUsbReceiver(NodeId hub, const UsbDeviceOptions& options = {});

// A corded keyboard: a USB device node, its keyboard-filter node (keyboard filter
// interface and its filter) and HID collections under the filter node.
struct UsbKeyboard {
  NodeId device = kNoNode;
  NodeId filterNode = kNoNode;
  std::vector<NodeId> collections;
  InterfaceId filterInterface = kNoInterface;
  std::vector<InterfaceId> hidInterfaces;
  KeyboardFilter* filter = nullptr;
};
KWIN32_TESTAPI UsbKeyboard AddUsbKeyboard(NodeId hub, const UsbDeviceOptions& options = {});

}  // namespace simpnp
