// Ready-made topologies: the USB ancestors, a cordless receiver and a corded
// keyboard, with interface paths spelled as enumeration spells them.
#include <cstdio>

#include "PnpWorld.h"
#include "SimReceiver.h"
#include "SimHidCollections.h"
#include "SimKeyboardFilter.h"

namespace simpnp {

namespace {

// The products the simulated host's product table knows, so that a device built
// with the defaults is supported.
constexpr USHORT kDefaultReceiverProduct = 0x0A01;
// Used when the options leave productId at 0; any other value is taken as given.
constexpr USHORT kDefaultKeyboardProduct = 0x0A02;

// Lower-case hex in braces: 32 digits, 4 hyphens and 2 braces make 38 characters, so the 40-byte
// buffer holds them with the terminator.
std::string GuidText(const GUID& g) {
  char text[40];
  snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
           g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// "\\?\<bus>#vid_vvvv&pid_pppp<suffix>#<instance>#{class}": the instance part keeps
// two devices of the same model apart.
std::string InterfacePathFor(const char* bus, const UsbDeviceOptions& o, USHORT product, const char* suffix,
                             NodeId node, const GUID& interfaceClass) {
  // The node id is what makes the instance unique: node 5 gives "7&00000005&0&0000", and ids are
  // not handed out twice, even after Reset. snprintf cuts an overlong text short instead of
  // overrunning the buffer.
  char text[160];
  snprintf(text, sizeof(text), "\\\\?\\%s#vid_%04x&pid_%04x%s#7&%08x&0&0000#", bus, o.vendorId, product, suffix,
           (unsigned)node);
  return text + GuidText(interfaceClass);
}

// An explicit list of kinds wins over the plain count. With the list empty, a count of 4 gives
// boot keyboard, consumer control, vendor, vendor; a count of 0 gives no collections.
std::vector<HidCollectionKind> KindsOf(const UsbDeviceOptions& o) {
  if (!o.collectionKinds.empty()) return o.collectionKinds;
  std::vector<HidCollectionKind> kinds;
  for (int i = 0; i < o.hidCollections; ++i)
    kinds.push_back(i == 0 ? HidCollectionKind::BootKeyboard
                    : i == 1 ? HidCollectionKind::ConsumerControl
                             : HidCollectionKind::Vendor);
  return kinds;
}

// Puts one node under the filter and one HID interface on it per collection. Both output lists are
// appended to in step, so the same index names a node and its interface.
void AddCollections(NodeId filterNode, const UsbDeviceOptions& o, USHORT product, const char* mi,
                    std::vector<NodeId>* nodes, std::vector<InterfaceId>* interfaces) {
  std::vector<HidCollectionKind> kinds = KindsOf(o);
  // Counts from 1 because the path suffix starts at "&col01"; the kind is therefore read at i - 1.
  for (int i = 1; i <= (int)kinds.size(); ++i) {
    char suffix[32];
    snprintf(suffix, sizeof(suffix), "%s&col%02d", mi, i);
    NodeId node = AddNode(filterNode, std::string("HID collection ") + std::to_string(i));
    nodes->push_back(node);
    InterfaceId id =
        AddInterface(node, kHidClassGuid, InterfacePathFor("hid", o, product, suffix, node, kHidClassGuid), o.present);
    interfaces->push_back(id);
    SetHidCollection(id, kinds[i - 1]);
  }
}

}  // namespace

// Every call builds a new root and does not look for an earlier one. The returned hub is what the
// device builders below take as parent.
UsbAncestors AddUsbAncestors() {
  UsbAncestors a;
  a.root = AddNode(kNoNode, "Root");
  a.controller = AddNode(a.root, "USB host controller");
  a.hub = AddNode(a.controller, "USB root hub");
  return a;
}

UsbReceiver AddUsbReceiver(NodeId hub, const UsbDeviceOptions& o) {
  UsbReceiver r;
  USHORT product = o.productId ? o.productId : kDefaultReceiverProduct;
  r.composite = AddNode(hub, "USB composite device (receiver)");
  // An unknown hub stops here, before any interface, filter or driver has been registered.
  if (r.composite == kNoNode) return r;
  r.receiverNode = AddNode(r.composite, "Receiver driver");
  r.filterNode = AddNode(r.composite, "Keyboard filter (receiver)");
  r.receiverInterface = AddInterface(
      r.receiverNode, kReceiverClassGuid,
      InterfacePathFor("usb", o, product, "&mi_00", r.receiverNode, kReceiverClassGuid), o.present);
  r.filterInterface = AddInterface(
      r.filterNode, kKeyboardFilterClassGuid,
      InterfacePathFor("usb", o, product, "&mi_01", r.filterNode, kKeyboardFilterClassGuid), o.present);
  r.filter = AddKeyboardFilter(r.filterInterface, product);
  AddCollections(r.filterNode, o, product, "&mi_01", &r.collections, &r.hidInterfaces);
  // The driver is attached with the same vendor and product as the path spells, so both describe
  // one device.
  simrcv::Attach(r.receiverInterface, o.vendorId, product);
  return r;
}

// Unlike the receiver there is no composite level: the filter hangs directly under the device, and
// with an empty suffix the collection paths read "&col01" right after the product id.
UsbKeyboard AddUsbKeyboard(NodeId hub, const UsbDeviceOptions& o) {
  UsbKeyboard k;
  USHORT product = o.productId ? o.productId : kDefaultKeyboardProduct;
  k.device = AddNode(hub, "USB keyboard");
  if (k.device == kNoNode) return k;
  k.filterNode = AddNode(k.device, "Keyboard filter");
  k.filterInterface = AddInterface(
      k.filterNode, kKeyboardFilterClassGuid,
      InterfacePathFor("usb", o, product, "", k.filterNode, kKeyboardFilterClassGuid), o.present);
  k.filter = AddKeyboardFilter(k.filterInterface, product);
  AddCollections(k.filterNode, o, product, "", &k.collections, &k.hidInterfaces);
  return k;
}

}  // namespace simpnp
