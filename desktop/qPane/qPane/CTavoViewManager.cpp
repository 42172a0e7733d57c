/*
 * Creates, reuses and closes the views of one thread, each an entry paired with a window on a
 * host. Creating first looks for a closed entry of the same host and kind; otherwise it builds the
 * window and switches a volume view to volume mode before listing it. Closing either deletes the
 * entry and its window or keeps both, with id 0, for the next creation.
 */
#include "desktop/qPane/qPane/CTavoViewManager.h"

#include <algorithm>
#include <memory>

#include "desktop/qPane/qPane/CTavoView.h"
#include "desktop/qPane/qPane/CTavoViewObject.h"

CTavoViewManager::~CTavoViewManager() { CloseAllViews(); }

int CTavoViewManager::CreateView(HostViewRecord* host) { return Create(host, 1); }

int CTavoViewManager::CreateDialogView(HostViewRecord* host) { return Create(host, 0); }

int CTavoViewManager::Create(HostViewRecord* host, int kind) {
  for (Entry* e : entries_) {
    if (e->host == host && !e->open && e->kind == kind) {
      e->open = true;
      // A reopened view gets a fresh number, so an id kept from before the close does not find it.
      e->id = NextId();
      return e->id;
    }
  }
  // Held until the entry is listed: a construction that throws frees what it made.
  auto entry = std::make_unique<Entry>();
  Entry* e = entry.get();
  e->id = NextId();
  e->host = host;
  std::unique_ptr<CTavoView> window(new CTavoView(host));
  e->window = window.get();
  if (kind == 1) {
    // A logic object set up for volume rendering takes the window's first one's place.
    auto* object = new CTavoViewObject(e->window);
    e->window->AttachViewObject(object);
    object->CreateRenderView();
    e->window->OnViewCreatedOrClosed(0);
    object->SetId(e->id);
    e->viewObject = object;
    e->kind = 1;
    e->open = true;
    object->ShowVolume();
  } else {
    e->window->OnCreate();
    e->window->OnViewCreatedOrClosed(0);
    e->viewObject = e->window->GetViewObject();
    e->viewObject->SetId(e->id);
    e->open = true;
  }
  entries_.push_back(e);
  window.release();
  entry.release();
  return e->id;
}

void CTavoViewManager::CloseView(int id, bool deleteIt) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [id](Entry* e) { return e->id == id; });
  if (it == entries_.end()) return;
  Entry* e = *it;
  if (deleteIt) {
    e->window->OnClose();
    delete e->window;
    delete e;
    entries_.erase(it);
    return;
  }
  if (e->viewObject) e->viewObject->ShowSeries(nullptr);
  e->window->OnViewCreatedOrClosed(0);
  e->open = false;
  e->id = 0;
}

// Entries closed without deletion have id 0. CloseView takes the first match, so for the front
// entry it finds that very entry; each pass removes one and the loop ends.
void CTavoViewManager::CloseAllViews() {
  while (!entries_.empty()) CloseView(entries_.front()->id, true);
}

void CTavoViewManager::CloseViewsOfHost(HostViewRecord* host, bool deleteIt) {
  // An index is used because CloseView may erase from the vector, which would invalidate an
  // iterator held here.
  size_t i = 0;
  while (i < entries_.size()) {
    Entry* e = entries_[i];
    if (e->open && e->host == host) {
      const size_t before = entries_.size();
      CloseView(e->id, deleteIt);
      if (entries_.size() < before) continue;  // removed: the next entry is now at i
    }
    ++i;
  }
}

CTavoViewManager::Entry* CTavoViewManager::Find(int id) {
  for (Entry* e : entries_)
    if (e->open && e->id == id) return e;
  return nullptr;
}

HostViewRecord* CTavoViewManager::GetDialogHost(int id) {
  Entry* e = Find(id);
  return e && e->kind == 0 ? e->host : nullptr;
}
