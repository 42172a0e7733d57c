#pragma once
#include <list>
#include <map>
#include <string>
#include <vector>

#include "engine/particle3d/ps/PSScriptParser.h"

namespace ge {

enum AbstractNodeKind : int { ANODE_UNKNOWN = 0, ANODE_ATOM = 1, ANODE_OBJECT = 2, ANODE_PROPERTY = 3 };

class PSAbstractNode;
using PSAbstractNodeList = std::list<PSAbstractNode*>;

/// Deletes every node of the list and empties it.
void psDeleteAbstractNodes(PSAbstractNodeList& nodes);

/// A node of a compiled script: an object, a property or an atom. `context` is the engine
/// object its translator made or fills, set during one translation and cleared after it.
class PSAbstractNode {
 public:
  explicit PSAbstractNode(PSAbstractNode* parentNode) : parent(parentNode) {}
  virtual ~PSAbstractNode() = default;
  virtual PSAbstractNode* clone() const = 0;
  virtual std::string getValue() const = 0;

  std::string file;
  int line = 0;
  int type = ANODE_UNKNOWN;
  PSAbstractNode* parent = nullptr;
  void* context = nullptr;
};

class PSObjectAbstractNode : public PSAbstractNode {
 public:
  explicit PSObjectAbstractNode(PSAbstractNode* parentNode);
  ~PSObjectAbstractNode() override;
  PSAbstractNode* clone() const override;
  std::string getValue() const override { return cls; }

  void addVariable(const std::string& variable);
  void setVariable(const std::string& variable, const std::string& value);
  /// Found here or in an enclosing object, and its value.
  std::pair<bool, std::string> getVariable(const std::string& variable) const;
  const std::map<std::string, std::string>& getVariables() const { return variables; }

  std::map<std::string, std::string> variables;
  std::string name;
  std::string cls;
  std::vector<std::string> bases;
  unsigned int keywordId = 0;
  bool abstract = false;
  PSAbstractNodeList children;
  PSAbstractNodeList values;
  PSAbstractNodeList overrides;
};

class PSPropertyAbstractNode : public PSAbstractNode {
 public:
  explicit PSPropertyAbstractNode(PSAbstractNode* parentNode);
  ~PSPropertyAbstractNode() override;
  PSAbstractNode* clone() const override;
  std::string getValue() const override { return name; }

  std::string name;
  unsigned int keywordId = 0;
  PSAbstractNodeList values;
};

class PSAtomAbstractNode : public PSAbstractNode {
 public:
  explicit PSAtomAbstractNode(PSAbstractNode* parentNode);
  PSAbstractNode* clone() const override;
  std::string getValue() const override { return value; }

  std::string value;
  unsigned int keywordId = 0;
};

/// Compiles script files into abstract trees, cached by path for the program's life (a
/// path is read once). One instance; main thread only.
class PSScriptCompiler {
 public:
  static PSScriptCompiler* Instance();
  virtual ~PSScriptCompiler();

  /// The cached tree of the path, or null when the file yields nothing. firstCompile tells
  /// whether this call read the file.
  const PSAbstractNodeList* compile(const std::string& path, bool& firstCompile);
  bool buildAbstractTree(const PSConcreteNodeList& nodes, const std::string& path);
  void buildAbstractTreeInto(const PSConcreteNodeList& nodes, PSAbstractNodeList& out);
  /// Sets `context` to null in every node of the list.
  static void clearContexts(const PSAbstractNodeList& nodes);
  /// The conversion steps: into the output list under the current parent, while
  /// buildAbstractTree or buildAbstractTreeInto runs; outside them they make nothing.
  void visitList(const PSConcreteNodeList& nodes);
  void visit(const PSConcreteNode* node);

 private:
  void attach(PSAbstractNode* node);

  std::map<std::string, PSAbstractNodeList> cache_;
  PSAbstractNode* current_ = nullptr;
  PSAbstractNodeList* output_ = nullptr;
};

}  // namespace ge
