/*
 * Turns a script file into a tree of abstract nodes and keeps the tree under its path. compile
 * runs the lexer and the parser, then visit walks the concrete nodes and makes an atom, a property
 * or an object from the shape of each one's children. current_ names the node being filled and
 * output_ the top-level list; both are set only while buildAbstractTreeInto runs, so conversions
 * on one compiler must not overlap. The cache owns the trees that compile returns.
 */
#include "engine/particle3d/ps/PSScriptCompiler.h"

#include <new>

#include "engine/platform/FileUtils.h"

namespace ge {

void psDeleteAbstractNodes(PSAbstractNodeList& nodes) {
  for (PSAbstractNode* node : nodes) delete node;
  nodes.clear();
}

// ---- Nodes ----

PSObjectAbstractNode::PSObjectAbstractNode(PSAbstractNode* parentNode) : PSAbstractNode(parentNode) {
  type = ANODE_OBJECT;
}

PSObjectAbstractNode::~PSObjectAbstractNode() {
  psDeleteAbstractNodes(children);
  psDeleteAbstractNodes(values);
  psDeleteAbstractNodes(overrides);
}

// Copies the children and values below this node as well. The copy keeps the original's parent
// pointer but is not entered in that parent's list, so the caller must place or delete it. Its
// context is the same pointer as the original's. A child whose clone fails is left out.
PSAbstractNode* PSObjectAbstractNode::clone() const {
  auto* copy = new (std::nothrow) PSObjectAbstractNode(parent);
  if (!copy) return nullptr;
  copy->file = file;
  copy->line = line;
  copy->type = type;
  copy->name = name;
  copy->cls = cls;
  copy->keywordId = keywordId;
  copy->abstract = abstract;
  copy->context = context;
  copy->variables = variables;
  for (const PSAbstractNode* child : children) {
    if (PSAbstractNode* c = child->clone()) {
      // The child's clone still points at the original object as parent; getVariable climbs these
      // links and would read the wrong object's variables.
      c->parent = copy;
      copy->children.push_back(c);
    }
  }
  for (const PSAbstractNode* value : values) {
    if (PSAbstractNode* c = value->clone()) {
      c->parent = copy;
      copy->values.push_back(c);
    }
  }
  return copy;
}

void PSObjectAbstractNode::addVariable(const std::string& variable) {
  variables.insert(std::make_pair(variable, std::string()));
}

void PSObjectAbstractNode::setVariable(const std::string& variable, const std::string& value) {
  variables[variable] = value;
}

// Searches from this node up to the root, and the nearest object that has the variable wins,
// hiding outer ones. The flag tells a variable with an empty value from one that was not found.
std::pair<bool, std::string> PSObjectAbstractNode::getVariable(const std::string& variable) const {
  for (const PSAbstractNode* node = this; node; node = node->parent) {
    if (node->type != ANODE_OBJECT) continue;
    const auto* object = static_cast<const PSObjectAbstractNode*>(node);
    auto it = object->variables.find(variable);
    if (it != object->variables.end()) return {true, it->second};
  }
  return {false, std::string()};
}

PSPropertyAbstractNode::PSPropertyAbstractNode(PSAbstractNode* parentNode)
    : PSAbstractNode(parentNode) {
  type = ANODE_PROPERTY;
}

PSPropertyAbstractNode::~PSPropertyAbstractNode() { psDeleteAbstractNodes(values); }

PSAbstractNode* PSPropertyAbstractNode::clone() const {
  auto* copy = new (std::nothrow) PSPropertyAbstractNode(parent);
  if (!copy) return nullptr;
  copy->file = file;
  copy->line = line;
  copy->type = type;
  copy->name = name;
  copy->keywordId = keywordId;
  for (const PSAbstractNode* value : values) {
    if (PSAbstractNode* c = value->clone()) {
      c->parent = copy;
      copy->values.push_back(c);
    }
  }
  return copy;
}

PSAtomAbstractNode::PSAtomAbstractNode(PSAbstractNode* parentNode) : PSAbstractNode(parentNode) {
  type = ANODE_ATOM;
}

PSAbstractNode* PSAtomAbstractNode::clone() const {
  auto* copy = new (std::nothrow) PSAtomAbstractNode(parent);
  if (!copy) return nullptr;
  copy->file = file;
  copy->line = line;
  copy->type = type;
  copy->value = value;
  copy->keywordId = keywordId;
  return copy;
}

// ---- Compiler ----

PSScriptCompiler* PSScriptCompiler::Instance() {
  static PSScriptCompiler compiler;
  return &compiler;
}

PSScriptCompiler::~PSScriptCompiler() {
  for (auto& entry : cache_) psDeleteAbstractNodes(entry.second);
}

// The path string is the key as given, and a cached file is not read again. A script that yields
// no nodes returns null and is not cached, so the next call reads the file once more; firstCompile
// is true then as well.
const PSAbstractNodeList* PSScriptCompiler::compile(const std::string& path, bool& firstCompile) {
  auto it = cache_.find(path);
  if (it != cache_.end()) {
    firstCompile = false;
    return &it->second;
  }
  const std::string text = FileUtils::getInstance()->getStringFromFile(path);
  PSScriptTokenList tokens;
  PSScriptLexer().tokenize(text, path, tokens);
  PSConcreteNodeList nodes;
  PSScriptParser().parse(nodes, tokens);
  const bool built = buildAbstractTree(nodes, path);
  psDeleteConcreteNodes(nodes);
  psDeleteTokens(tokens);
  firstCompile = true;
  return built ? &cache_[path] : nullptr;
}

bool PSScriptCompiler::buildAbstractTree(const PSConcreteNodeList& nodes, const std::string& path) {
  if (nodes.empty()) return false;
  PSAbstractNodeList out;
  buildAbstractTreeInto(nodes, out);
  PSAbstractNodeList& entry = cache_[path];
  // An older tree under the same path is deleted here, so pointers into it must no longer be in
  // use.
  psDeleteAbstractNodes(entry);
  entry.swap(out);
  return true;
}

void PSScriptCompiler::buildAbstractTreeInto(const PSConcreteNodeList& nodes, PSAbstractNodeList& out) {
  current_ = nullptr;
  output_ = &out;
  visitList(nodes);
  output_ = nullptr;
  current_ = nullptr;
}

// Contexts are raw pointers that translators leave behind, such as the renderer stored by
// PSRendererTranslator, and a cached tree can outlive their targets.
void PSScriptCompiler::clearContexts(const PSAbstractNodeList& nodes) {
  for (PSAbstractNode* node : nodes) {
    node->context = nullptr;
    if (node->type == ANODE_OBJECT) {
      auto* object = static_cast<PSObjectAbstractNode*>(node);
      clearContexts(object->children);
      clearContexts(object->values);
    } else if (node->type == ANODE_PROPERTY) {
      clearContexts(static_cast<PSPropertyAbstractNode*>(node)->values);
    }
  }
}

void PSScriptCompiler::visitList(const PSConcreteNodeList& nodes) {
  for (const PSConcreteNode* node : nodes) visit(node);
}

void PSScriptCompiler::attach(PSAbstractNode* node) {
  if (current_ && current_->type == ANODE_PROPERTY)
    static_cast<PSPropertyAbstractNode*>(current_)->values.push_back(node);
  else if (current_ && current_->type == ANODE_OBJECT)
    static_cast<PSObjectAbstractNode*>(current_)->children.push_back(node);
  else
    output_->push_back(node);
}

// The children decide the node's kind. None gives an atom; a list ending in an open and a close
// brace gives an object; anything else gives a property. A node "renderer" with the children
// "Billboard", "{" and "}" becomes an object of class "renderer" named "Billboard"; "mesh_name"
// with one word below it becomes a property holding one atom.
void PSScriptCompiler::visit(const PSConcreteNode* node) {
  // Outside a conversion there is no list to fill: nothing is made.
  if (!output_ || !node) return;
  if (node->children.empty()) {
    auto* atom = new PSAtomAbstractNode(current_);
    atom->file = node->file;
    atom->line = node->line;
    atom->value = node->token;
    attach(atom);
    return;
  }
  const size_t count = node->children.size();
  if (count >= 2 && node->children.back()->type == CNODE_CLOSE_BRACE &&
      (*std::prev(node->children.end(), 2))->type == CNODE_OPEN_BRACE) {
    auto* object = new PSObjectAbstractNode(current_);
    object->file = node->file;
    object->line = node->line;
    object->cls = node->token;
    object->abstract = false;
    auto it = node->children.begin();
    const auto brace = std::prev(node->children.end(), 2);
    // Only a leading word becomes the name; a first child of another type is kept among the values
    // and the name is not set.
    if (it != brace && (*it)->type == CNODE_WORD) {
      object->name = (*it)->token;
      ++it;
    }
    for (; it != brace; ++it) {
      // A first OPEN_BRACE ends the values (the second-last child always is one).
      if ((*it)->type == CNODE_OPEN_BRACE) break;
      auto* atom = new PSAtomAbstractNode(object);
      atom->file = (*it)->file;
      atom->line = (*it)->line;
      atom->value = (*it)->token;
      object->values.push_back(atom);
    }
    attach(object);
    // Saved so that the siblings after the body attach to the enclosing node again.
    PSAbstractNode* saved = current_;
    current_ = object;
    // The body's statements hang below the open brace, not directly below the object's own
    // concrete node.
    visitList((*brace)->children);
    current_ = saved;
    return;
  }
  auto* property = new PSPropertyAbstractNode(current_);
  property->file = node->file;
  property->line = node->line;
  property->name = node->token;
  attach(property);
  PSAbstractNode* saved = current_;
  current_ = property;
  visitList(node->children);
  current_ = saved;
}

}  // namespace ge
