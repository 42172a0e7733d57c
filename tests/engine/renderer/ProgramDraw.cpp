/*
 * Keeps named callbacks in one map shared by the whole program and connects it to the engine
 * through plain function pointers. The director link's hooks add and remove entries, and the
 * configuration's dispatch runs those whose name matches.
 */
#include "tests/engine/renderer/ProgramDraw.h"

#include "engine/platform/Configuration.h"
#include "engine/renderer/DirectorLink.h"

namespace zxtest {
namespace {

struct Listener {
  std::string name;
  std::function<void()> callback;
};
std::map<int, Listener> g_listeners;
int g_next = 1;

// The priority is ignored: callbacks run in order of registration, as the map is sorted by id. Ids
// start at 1, so a handle is not null.
void* add(const std::string& name, std::function<void()> callback, int /*priority*/) {
  const int id = g_next++;
  g_listeners[id] = {name, std::move(callback)};
  return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

void remove(void* handle) { g_listeners.erase(static_cast<int>(reinterpret_cast<intptr_t>(handle))); }

void dispatch(const char* name) {
  const auto listeners = g_listeners;  // callbacks may add or remove
  for (const auto& entry : listeners)
    if (entry.second.name == name) entry.second.callback();
}

}  // namespace

void TestEventDispatcher::install() {
  // The current link is read first and written back whole, which keeps its other hooks.
  ge::DirectorLink link = ge::getDirectorLink();
  link.addCustomEventListener = add;
  link.removeEventListener = remove;
  ge::setDirectorLink(link);
  ge::Configuration::setEventDispatch(dispatch);
}

void TestEventDispatcher::uninstall() {
  ge::DirectorLink link = ge::getDirectorLink();
  link.addCustomEventListener = nullptr;
  link.removeEventListener = nullptr;
  ge::setDirectorLink(link);
  ge::Configuration::setEventDispatch(nullptr);
  g_listeners.clear();
}

size_t TestEventDispatcher::listenerCount() { return g_listeners.size(); }

}  // namespace zxtest
