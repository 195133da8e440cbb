// Inside the simulated world: the PnP tree's shared state, used by the tree, the
// broadcasts and the interface source behind SetupDi enumeration.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SimPnp.h"

namespace simpnp::detail {

struct Node {
  NodeId parent = kNoNode;
  std::string description;
  std::vector<NodeId> children;
};

struct Interface {
  GUID interfaceClass{};
  std::string path;
  NodeId node = kNoNode;
  bool present = false;
  DWORD detailError = 0;
};

struct World {
  std::mutex lock;
  std::map<NodeId, Node> nodes;
  // Ordered by id, which is the order of creation: enumeration order stays stable.
  std::map<InterfaceId, Interface> interfaces;
  NodeId nextNode = 1;
  InterfaceId nextInterface = 1;
};

World& TheWorld();

bool SameGuid(const GUID& a, const GUID& b);
bool SamePath(const std::string& a, const std::string& b);

}  // namespace simpnp::detail
