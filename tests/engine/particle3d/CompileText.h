#pragma once
// A script text through lexer, parser and compiler into a list the caller owns, uncached.
#include <string>

#include "engine/particle3d/ps/PSScriptCompiler.h"
#include "engine/particle3d/ps/PSScriptLexer.h"
#include "engine/particle3d/ps/PSScriptParser.h"

namespace pstest {

inline void compileText(const std::string& text, const std::string& file,
                        ge::PSAbstractNodeList& out) {
  ge::PSScriptTokenList tokens;
  ge::PSScriptLexer().tokenize(text, file, tokens);
  ge::PSConcreteNodeList nodes;
  ge::PSScriptParser().parse(nodes, tokens);
  ge::PSScriptCompiler::Instance()->buildAbstractTreeInto(nodes, out);
  ge::psDeleteConcreteNodes(nodes);
  ge::psDeleteTokens(tokens);
}

}  // namespace pstest
