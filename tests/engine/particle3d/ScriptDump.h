#pragma once
// Text dumps of tokens, concrete trees and abstract trees, with line numbers, for tests.
#include <string>

#include "engine/particle3d/ps/PSScriptCompiler.h"

namespace pstest {

/// "TYPE:lexeme@line" per token, space separated; line breaks in lexemes shown as \n.
std::string dumpTokens(const ge::PSScriptTokenList& tokens);
/// "W:word@1(children)" per node: W word, Q quoted, V variable, S set, I import, { } :.
std::string dumpConcrete(const ge::PSConcreteNodeList& nodes);
/// "O:cls/name@1[values]{children}", "P:name@1(values)", "A:value@1".
std::string dumpAbstract(const ge::PSAbstractNodeList& nodes);

/// The three dumps of a text, one per line.
std::string tokensOf(const std::string& text);
std::string concreteOf(const std::string& text);
std::string abstractOf(const std::string& text);

}  // namespace pstest
