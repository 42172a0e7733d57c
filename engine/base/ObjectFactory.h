#pragma once

#include <functional>
#include <string>
#include <unordered_map>

namespace ge {

class Ref;

/// Makes objects by class name. Names are registered by their creation
/// functions or by the loaders that know them; the first registration of a
/// name wins. Threads: main thread only.
class ObjectFactory {
 public:
  using Instance = Ref* (*)();
  using InstanceFunc = std::function<Ref*()>;

  /// A class name with its creation function or callable. The two
  /// name-taking constructors register the record with the factory.
  struct TInfo {
    TInfo() = default;
    TInfo(const std::string& type, Instance ins);
    TInfo(const std::string& type, const InstanceFunc& func);
    TInfo(const TInfo& other) = default;
    TInfo& operator=(const TInfo& other) = default;
    ~TInfo();

    std::string className;
    Instance fun = nullptr;
    InstanceFunc func;
  };

  /// The factory, made on first use; null when memory runs out.
  static ObjectFactory* getInstance();
  static void destroyInstance();

  ObjectFactory(const ObjectFactory&) = delete;
  ObjectFactory& operator=(const ObjectFactory&) = delete;
  virtual ~ObjectFactory() = default;

  /// Adds the record unless its name is registered already.
  void registerType(const TInfo& info);
  /// Removes a name's record, so that a later registration of the name takes effect.
  void unregisterType(const std::string& name);
  /// @return what the name's creation function (else its callable) returns,
  /// normally an autoreleased object; null for a name nobody registered.
  /// Looking a name up never registers it.
  Ref* createObject(const std::string& name);

 private:
  ObjectFactory();

  std::unordered_map<std::string, TInfo> typeMap_;
};

}  // namespace ge
