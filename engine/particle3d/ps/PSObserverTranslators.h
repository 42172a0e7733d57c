#pragma once
#include "engine/particle3d/ps/PSScriptTranslator.h"

namespace ge {

class PSEventHandler;
class PSObserver;

/// Translates an "observer <type> [name] { ... }" object inside a technique: the common
/// gating properties here, the rest by the kind's translator; nested "handler" objects go
/// through the dispatcher to the handler translator.
class PSObserverTranslator : public PSScriptTranslator {
 public:
  void translate(PSScriptCompiler* compiler, PSAbstractNode* node) override;

 private:
  bool translateCommonProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop);
  PSObserver* observer_ = nullptr;  // not owned: the technique retains it
};

/// Translates a "handler <type> [name] { ... }" object inside an observer.
class PSEventHandlerTranslator : public PSScriptTranslator {
 public:
  void translate(PSScriptCompiler* compiler, PSAbstractNode* node) override;

 private:
  PSEventHandler* eventHandler_ = nullptr;  // not owned: the observer retains it
};

PSScriptTranslator* psObserverKindTranslator(const std::string& type);
PSScriptTranslator* psEventHandlerKindTranslator(const std::string& type);

}  // namespace ge
