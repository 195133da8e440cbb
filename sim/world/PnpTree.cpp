// The simulated device tree: nodes, their interfaces and the world's known classes.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "KestrelGuids.h"
#include "PnpWorld.h"
#include "SimReceiver.h"
#include "SimHidCollections.h"
#include "SimKeyboardFilter.h"
#include "kwin32/extension.h"

namespace simpnp {

const GUID kHidClassGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const GUID kReceiverClassGuid = GUID_CLASS_QUINTEL_USB_KEYBOARD;
const GUID kKeyboardFilterClassGuid = GUID_CLASS_QUINTEL_USB_KBD;

namespace detail {

// A function-local static is built on first use, so static initialisers of other units may reach
// the world in any order.
World& TheWorld() {
  static World world;
  return world;
}

// A byte comparison is enough because a GUID is 16 bytes without padding.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The size test must come first, since std::equal reads as many characters from b as a has. The
// casts keep bytes above 0x7F from reaching tolower as negative values, which is undefined.
bool SamePath(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace detail

using detail::TheWorld;
using detail::World;

namespace {

// What SetupDiGetClassDevsA takes as its set's snapshot.
std::vector<kwin32::InterfaceEntry> InterfacesForEnumeration(const GUID* interfaceClass, bool presentOnly) {
  World& w = TheWorld();
  // Held for the whole walk, so the copied entries show the tree at a single moment; later changes
  // do not reach them.
  std::lock_guard<std::mutex> lock(w.lock);
  std::vector<kwin32::InterfaceEntry> found;
  for (const auto& [id, itf] : w.interfaces) {
    if (presentOnly && !itf.present) continue;
    // A null class matches every interface.
    if (interfaceClass != nullptr && !detail::SameGuid(itf.interfaceClass, *interfaceClass)) continue;
    found.push_back({id, itf.interfaceClass, itf.path, itf.node, itf.present, itf.detailError});
  }
  return found;
}

// The tree feeds the layer's enumeration from the moment the world is loaded.
[[maybe_unused]] const bool g_sourceInstalled = (kwin32::SetInterfaceSource(&InterfacesForEnumeration), true);

}  // namespace

void Reset() {
  World& w = TheWorld();
  {
    std::lock_guard<std::mutex> lock(w.lock);
    // Ids keep growing, so a node id kept from before the reset never names a new node.
    w.nodes.clear();
    w.interfaces.clear();
  }
  // These run after the lock is released: it is not recursive, so a callee that asks the tree
  // something would otherwise deadlock.
  simrcv::DetachAll();
  detail::ResetKeyboardFilters();
  detail::ResetHidCollections();
  SetBroadcastNameCase(NameCase::AsEnumerated);
  // 0 does not mean no waiting; it selects the default limit of the broadcasts.
  SetBroadcastLimitMs(0);
}

// kNoNode as parent makes a root. An unknown parent is refused with kNoNode before an id is used
// up.
NodeId AddNode(NodeId parent, const std::string& description) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> lock(w.lock);
  if (parent != kNoNode && w.nodes.count(parent) == 0) return kNoNode;
  NodeId id = w.nextNode++;
  w.nodes[id] = detail::Node{parent, description, {}};
  if (parent != kNoNode) w.nodes[parent].children.push_back(id);
  return id;
}

// Each new node becomes the parent of the next: depth 3 with "Hub" gives "Hub 0", below it "Hub
// 1", below that "Hub 2". The lock is taken per node, not for the chain. An unknown parent gives
// an empty chain.
std::vector<NodeId> AddChain(NodeId parent, int depth, const std::string& description) {
  std::vector<NodeId> chain;
  for (int level = 0; level < depth; ++level) {
    parent = AddNode(parent, description + " " + std::to_string(level));
    if (parent == kNoNode) break;
    chain.push_back(parent);
  }
  return chain;
}

bool NodeExists(NodeId node) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> lock(w.lock);
  return w.nodes.count(node) != 0;
}

// False both for an unknown node and for a root; *parent is then left untouched. A null parent
// only asks whether there is one.
bool GetParent(NodeId node, NodeId* parent) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> lock(w.lock);
  auto it = w.nodes.find(node);
  if (it == w.nodes.end() || it->second.parent == kNoNode) return false;
  if (parent) *parent = it->second.parent;
  return true;
}

// A copy in order of creation, so the caller may add or remove nodes while walking it.
std::vector<NodeId> Children(NodeId node) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> lock(w.lock);
  auto it = w.nodes.find(node);
  return it == w.nodes.end() ? std::vector<NodeId>{} : it->second.children;
}

std::string NodeDescription(NodeId node) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> lock(w.lock);
  auto it = w.nodes.find(node);
  return it == w.nodes.end() ? std::string() : it->second.description;
}

static void RemoveNodeLocked(NodeId node, std::vector<InterfaceId>* gone);

// Takes the node with its whole subtree. An unknown node leaves the list empty and nothing
// happens.
void RemoveNode(NodeId node) {
  std::vector<InterfaceId> gone;
  RemoveNodeLocked(node, &gone);
  // Drivers behind the interfaces go with them, outside the world's lock.
  for (InterfaceId id : gone) simrcv::InterfacePresenceChanged(id, false);
}

// Takes the world's lock itself, so the caller must not hold it. The interfaces that were present
// until now are returned in gone.
static void RemoveNodeLocked(NodeId node, std::vector<InterfaceId>* gone) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> lock(w.lock);
  auto it = w.nodes.find(node);
  if (it == w.nodes.end()) return;
  if (it->second.parent != kNoNode) {
    // Unlinked from the surviving parent first, so that its child list never names an erased node.
    // Nodes further down need no such step, because their parents go too.
    std::vector<NodeId>& siblings = w.nodes[it->second.parent].children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
  }
  std::vector<NodeId> pending{node};
  while (!pending.empty()) {
    NodeId current = pending.back();
    pending.pop_back();
    auto found = w.nodes.find(current);
    if (found == w.nodes.end()) continue;
    // The children are copied to the work list before the erase, which destroys the node that
    // holds them.
    pending.insert(pending.end(), found->second.children.begin(), found->second.children.end());
    w.nodes.erase(found);
    for (auto& [id, itf] : w.interfaces) {
      if (itf.node != current) continue;
      // The interface entry stays in the map, only marked absent, so its path and node can still
      // be asked for. One that was already absent is not reported again.
      if (itf.present) gone->push_back(id);
      itf.present = false;
    }
  }
}

// An empty path or an unknown node is refused with kNoInterface. Paths are not checked for
// duplicates, and a driver is not told here even when present is true.
InterfaceId AddInterface(NodeId node, const GUID& interfaceClass, const std::string& path, bool present) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> lock(w.lock);
  if (path.empty() || w.nodes.count(node) == 0) return kNoInterface;
  InterfaceId id = w.nextInterface++;
  detail::Interface& itf = w.interfaces[id];
  itf.interfaceClass = interfaceClass;
  itf.path = path;
  itf.node = node;
  itf.present = present;
  return id;
}

void SetInterfacePresent(InterfaceId id, bool present) {
  bool changed = false;
  {
    World& w = TheWorld();
    std::lock_guard<std::mutex> lock(w.lock);
    auto it = w.interfaces.find(id);
    // An interface whose node left the tree cannot come back by itself.
    if (it != w.interfaces.end() && (!present || w.nodes.count(it->second.node) != 0)) {
      // Compared before the overwrite: setting the state it already has must not tell the driver a
      // second time.
      changed = it->second.present != present;
      it->second.present = present;
    }
  }
  // A driver behind the interface comes and goes with it.
  if (changed) simrcv::InterfacePresenceChanged(id, present);
}

bool InterfacePresent(InterfaceId id) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> lock(w.lock);
  auto it = w.interfaces.find(id);
  return it != w.interfaces.end() && it->second.present;
}

std::string InterfacePath(InterfaceId id) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> lock(w.lock);
  auto it = w.interfaces.find(id);
  return it == w.interfaces.end() ? std::string() : it->second.path;
}

NodeId InterfaceNode(InterfaceId id) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> lock(w.lock);
  auto it = w.interfaces.find(id);
  return it == w.interfaces.end() ? kNoNode : it->second.node;
}

// Ignores case. If ids 3 and 8 share a path and only 8 is present, the result is 8; if both are
// absent, it is 3, the older one.
InterfaceId FindInterfaceByPath(const std::string& path) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> lock(w.lock);
  // A path can come back after its device left; the present interface wins.
  InterfaceId found = kNoInterface;
  for (const auto& [id, itf] : w.interfaces) {
    if (!detail::SamePath(itf.path, path)) continue;
    if (itf.present) return id;
    if (found == kNoInterface) found = id;
  }
  return found;
}

// Includes absent interfaces, and also answers for a node that has been removed, as its interfaces
// keep their node id.
std::vector<InterfaceId> InterfacesOfNode(NodeId node) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> lock(w.lock);
  std::vector<InterfaceId> found;
  for (const auto& [id, itf] : w.interfaces)
    if (itf.node == node) found.push_back(id);
  return found;
}

// The value is handed out with the entries of later enumerations; sets already taken keep the old
// one. An unknown id is ignored.
void SetDetailError(InterfaceId id, DWORD error) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> lock(w.lock);
  auto it = w.interfaces.find(id);
  if (it != w.interfaces.end()) it->second.detailError = error;
}

}  // namespace simpnp
