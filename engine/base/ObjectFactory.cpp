#include "engine/base/ObjectFactory.h"

#include <new>

namespace ge {

namespace {
ObjectFactory* s_factory = nullptr;
}  // namespace

ObjectFactory::TInfo::TInfo(const std::string& type, Instance ins)
    : className(type), fun(ins) {
  if (ObjectFactory* factory = ObjectFactory::getInstance()) factory->registerType(*this);
}

ObjectFactory::TInfo::TInfo(const std::string& type, const InstanceFunc& f)
    : className(type), func(f) {
  if (ObjectFactory* factory = ObjectFactory::getInstance()) factory->registerType(*this);
}

ObjectFactory::TInfo::~TInfo() {
  className.clear();
  fun = nullptr;
  func = nullptr;
}

ObjectFactory::ObjectFactory() { typeMap_.max_load_factor(1.0f); }

ObjectFactory* ObjectFactory::getInstance() {
  if (!s_factory) s_factory = new (std::nothrow) ObjectFactory();
  return s_factory;
}

void ObjectFactory::destroyInstance() {
  delete s_factory;
  s_factory = nullptr;
}

void ObjectFactory::registerType(const TInfo& info) {
  typeMap_.emplace(info.className, info);  // keeps an existing record
}

void ObjectFactory::unregisterType(const std::string& name) { typeMap_.erase(name); }

Ref* ObjectFactory::createObject(const std::string& name) {
  // find, not operator[]: an early lookup of a name must not leave an empty
  // record behind that would block its later registration.
  auto it = typeMap_.find(name);
  if (it == typeMap_.end()) return nullptr;
  const TInfo& info = it->second;
  if (info.fun) return info.fun();
  if (info.func) return info.func();
  return nullptr;
}

}  // namespace ge
