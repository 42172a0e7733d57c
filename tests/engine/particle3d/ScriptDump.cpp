/*
 * Turns token lists and syntax trees into one-line strings that tests can compare whole. The
 * functions that take text run the lexer, the parser or the compile helper, dump the result and
 * then free it, while the dump functions only read the lists they are given. Both tree dumps call
 * themselves on nested lists, so nesting in the string mirrors nesting in the tree.
 */
#include "tests/engine/particle3d/ScriptDump.h"

#include "engine/particle3d/ps/PSScriptLexer.h"
#include "engine/particle3d/ps/PSScriptParser.h"
#include "tests/engine/particle3d/CompileText.h"

namespace pstest {

namespace {

std::string visible(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// The token type is the index into the array, so the order of the names must follow the token
// enum; a number outside 0 to 6 gives "?".
const char* tokenName(int type) {
  static const char* const names[] = {"OPEN", "CLOSE", "COLON", "VAR", "WORD", "QUOTED", "NL"};
  return type >= 0 && type <= 6 ? names[type] : "?";
}

}  // namespace

std::string dumpTokens(const ge::PSScriptTokenList& tokens) {
  std::string out;
  for (const ge::PSScriptToken* t : tokens) {
    if (!out.empty()) out += ' ';
    out += tokenName(t->type);
    if (t->type != ge::TOKEN_NEWLINE) out += ":" + visible(t->lexeme);
    out += "@" + std::to_string(t->line);
  }
  return out;
}

std::string dumpConcrete(const ge::PSConcreteNodeList& nodes) {
  // Indexed directly by node type, so a new node type needs its entry here at the matching
  // position.
  static const char* const prefix[] = {"V:", "S:", "W:", "I:", "Q:", "{", "}", ":"};
  std::string out;
  for (const ge::PSConcreteNode* node : nodes) {
    if (!out.empty()) out += ' ';
    out += prefix[node->type];
    // Braces and colons come after CNODE_QUOTED in the type order, and their prefix is already the
    // whole symbol.
    if (node->type <= ge::CNODE_QUOTED) out += visible(node->token);
    out += "@" + std::to_string(node->line);
    if (!node->children.empty()) out += "(" + dumpConcrete(node->children) + ")";
  }
  return out;
}

std::string dumpAbstract(const ge::PSAbstractNodeList& nodes) {
  std::string out;
  for (const ge::PSAbstractNode* node : nodes) {
    if (!out.empty()) out += ' ';
    const std::string at = "@" + std::to_string(node->line);
    if (node->type == ge::ANODE_OBJECT) {
      auto* o = static_cast<const ge::PSObjectAbstractNode*>(node);
      out += "O:" + o->cls + "/" + o->name + at;
      // Empty values leave no brackets, but the braces are written even for an empty body, as in
      // O:technique/@1{}.
      if (!o->values.empty()) out += "[" + dumpAbstract(o->values) + "]";
      out += "{" + dumpAbstract(o->children) + "}";
    } else if (node->type == ge::ANODE_PROPERTY) {
      auto* p = static_cast<const ge::PSPropertyAbstractNode*>(node);
      out += "P:" + p->name + at + "(" + dumpAbstract(p->values) + ")";
    } else {
      out += "A:" + visible(node->getValue()) + at;
    }
  }
  return out;
}

std::string tokensOf(const std::string& text) {
  ge::PSScriptTokenList tokens;
  ge::PSScriptLexer().tokenize(text, "t", tokens);
  // The dump reads through the token pointers, so it must be finished before they are deleted.
  const std::string out = dumpTokens(tokens);
  ge::psDeleteTokens(tokens);
  return out;
}

std::string concreteOf(const std::string& text) {
  ge::PSScriptTokenList tokens;
  ge::PSScriptLexer().tokenize(text, "t", tokens);
  ge::PSConcreteNodeList nodes;
  ge::PSScriptParser().parse(nodes, tokens);
  const std::string out = dumpConcrete(nodes);
  ge::psDeleteConcreteNodes(nodes);
  ge::psDeleteTokens(tokens);
  return out;
}

std::string abstractOf(const std::string& text) {
  ge::PSAbstractNodeList nodes;
  pstest::compileText(text, "t", nodes);
  const std::string out = dumpAbstract(nodes);
  ge::psDeleteAbstractNodes(nodes);
  return out;
}

}  // namespace pstest
