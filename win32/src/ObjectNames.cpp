// Names stay with an object until its last handle is closed.
#include <map>
#include <mutex>

#include "ObjectNames.h"
#include "SharedNames.h"

namespace kw {

namespace {
// The map holds weak references, so a name alone does not keep its object alive, and an entry may
// outlast its object until it is replaced or erased.
struct Names {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<Object>> objects;
};
// Allocated once and never deleted, so threads still running while the process's statics are
// destroyed can use it.
Names& TheNames() {
  static Names* names = new Names;
  return *names;
}
}  // namespace

std::shared_ptr<Object> FindNamedObject(const std::string& name) {
  Names& names = TheNames();
  std::lock_guard guard(names.lock);
  auto found = names.objects.find(BareObjectName(name.c_str()));
  if (found == names.objects.end()) return nullptr;
  return found->second.lock();
}

std::shared_ptr<Object> AddNamedObject(const std::string& name, const std::shared_ptr<Object>& candidate) {
  Names& names = TheNames();
  std::lock_guard guard(names.lock);
  // A new name gets an empty entry here, which locks to null just as an expired one does, so the
  // candidate takes over both.
  std::weak_ptr<Object>& entry = names.objects[BareObjectName(name.c_str())];
  if (std::shared_ptr<Object> existing = entry.lock()) return existing;
  entry = candidate;
  return candidate;
}

void RemoveNamedObject(const std::string& name, const Object* object) {
  Names& names = TheNames();
  std::lock_guard guard(names.lock);
  auto found = names.objects.find(BareObjectName(name.c_str()));
  if (found == names.objects.end()) return;
  std::shared_ptr<Object> current = found->second.lock();
  // A name that another live object has since taken stays with that object.
  if (!current || current.get() == object) names.objects.erase(found);
}

bool NameHeldByOtherKind(const char* name, Kind kind) {
  std::shared_ptr<Object> local = FindNamedObject(name);
  if (local && local->kind != kind) return true;
  // Mutexes, sections and events are named for the whole session: ask for the other kinds.
  if (kind != Kind::Mutex && SharedNameExists("mutex", name)) return true;
  // The caller's own kind is skipped: for an event, only "mutex" and "section" are asked, since an
  // existing event is no conflict.
  if (kind != Kind::Event && SharedNameExists("event", name)) return true;
  if (kind != Kind::Mapping && SharedNameExists("section", name)) return true;
  return false;
}

}  // namespace kw
