#include "public/kyui/KyListView.h"

#include <new>

namespace KyUI {

KyListView* KyListView::create() {
  auto* list = new (std::nothrow) KyListView();
  if (list && list->init()) {
    list->autorelease();
    return list;
  }
  delete list;
  return nullptr;
}

KyListView::~KyListView() {
  // The owner that is the delegate is usually destroyed before its children.
  delegate = nullptr;
  KyTableView::cleanup();
}

bool KyListView::init() {
  if (!UIScrollViewBase::init()) return false;
  initWithViewSize(ge::Size(0, 0));
  setDirection(DIRECTION_VERTICAL);
  setFillOrder(FILL_TOP_DOWN);
  return true;
}

}  // namespace KyUI
