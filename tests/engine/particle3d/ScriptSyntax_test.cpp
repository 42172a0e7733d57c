/*
 * Checks each stage that turns script text into an abstract tree: tokens, concrete tree, then
 * abstract tree. Most tests run short texts through the helpers of ScriptDump.h and compare the
 * resulting strings, so a change in shape, order or line number shows up as a text difference.
 * Separate tests cover what the strings cannot show, such as the file stored in a token, parent
 * links, copied nodes and cached results. Two fixture scripts at the end are dumped in full.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/particle3d/ps/PSScriptCompiler.h"
#include "engine/particle3d/ps/PSScriptLexer.h"
#include "engine/particle3d/ps/PSScriptParser.h"
#include "engine/platform/FileUtils.h"
#include "tests/engine/particle3d/ScriptDump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"
#include "tests/engine/particle3d/CompileText.h"

namespace {

using pstest::abstractOf;
using pstest::concreteOf;
using pstest::tokensOf;

struct SyntaxCase {
  // Added to the failure message, since all cases of a table share one EXPECT line.
  const char* what;
  const char* text;
  const char* expected;
};

TEST(PSScriptLexer, TokensAndLines) {
  // A newline token carries the line where its run of breaks began, while the next word carries
  // its real line: "a\n\n\nb" gives NL@1 and then b@4. A line comment swallows its own break but
  // still counts it, so the words before and after it are not separated by a newline token. Quoted
  // lexemes keep their outer quotes, and a backslash is removed only before a quote. In the
  // expected strings a real line break inside a phrase looks the same as a backslash followed by
  // n.
  const SyntaxCase cases[] = {
      {"empty text", "", ""},
      {"CR LF is one break", "a\r\nb", "WORD:a@1 NL@1 WORD:b@2"},
      {"runs of breaks collapse", "a\n\n\nb", "WORD:a@1 NL@1 WORD:b@4"},
      {"a line comment's break makes no newline", "rate 10 // c\nsize 5",
       "WORD:rate@1 WORD:10@1 WORD:size@2 WORD:5@2"},
      {"a comment line alone", "a\n// x\nb", "WORD:a@1 NL@1 WORD:b@3"},
      {"slashes inside a word", "a//b", "WORD:a//b@1"},
      {"block comment", "/* x\n y */a", "WORD:a@2"},
      {"empty block comment", "/**/", ""},
      {"slash after a block comment opens a line comment", "/* c *//x\nb", "WORD:b@2"},
      {"lone slash at the end", "a /", "WORD:a@1"},
      {"slash word", "/a b", "WORD:/a@1 WORD:b@1"},
      {"escaped quote", "\"a\\\"b\"", "QUOTED:\"a\"b\"@1"},
      {"backslash before another character", "\"a\\nb\"", "QUOTED:\"a\\nb\"@1"},
      {"escaped closing quote leaves the phrase open", "\"a\\\"", ""},
      {"a line break in a phrase is not counted", "\"two\nlines\" x\ny",
       "QUOTED:\"two\\nlines\"@1 WORD:x@1 NL@1 WORD:y@2"},
      {"brace before a letter is part of a word", "{a", "WORD:{a@1"},
      {"brace after a word", "a{", "WORD:a@1 OPEN:{@1"},
      {"braces and colons stand alone", "{ } : a:b", "OPEN:{@1 CLOSE:}@1 COLON::@1 WORD:a@1 COLON::@1 WORD:b@1"},
      {"variables", "$var $ x", "VAR:$var@1 VAR:$@1 WORD:x@1"},
      {"word ending the text", "abc", "WORD:abc@1"},
      {"carriage returns alone", "a\rb\rc", "WORD:a@1 NL@1 WORD:b@2 NL@2 WORD:c@3"},
  };
  for (const SyntaxCase& c : cases) EXPECT_EQ(c.expected, tokensOf(c.text)) << c.what;
}

TEST(PSScriptLexer, EveryTokenRecordsTheFile) {
  // The dumps leave out the file, so this test reads the tokens directly; the third token is the
  // newline.
  ge::PSScriptTokenList tokens;
  ge::PSScriptLexer().tokenize("a b\n", "/x/y.pscript", tokens);
  ASSERT_EQ(3u, tokens.size());
  for (const ge::PSScriptToken* t : tokens) EXPECT_EQ("/x/y.pscript", t->file);
  ge::psDeleteTokens(tokens);
}

TEST(PSScriptParser, Shapes) {
  // The first word of a statement becomes the parent of the rest. A block adds two siblings under
  // that word: the opening brace, which holds the body, and the closing brace, which keeps its own
  // line. Words after a colon go below the colon node, but a block that follows them returns to
  // the statement's word, as in the inheritance case. The word "from" in an import leaves no node.
  const SyntaxCase cases[] = {
      {"property", "rate 10 20\n", "W:rate@1(W:10@1 W:20@1)"},
      {"single word", "alone\n", "W:alone@1"},
      {"object", "emitter Box e\n{\n rate 1\n}\n",
       "W:emitter@1(W:Box@1 W:e@1 {@2(W:rate@3(W:1@3)) }@4)"},
      {"brace on the next line parses like the same line", "emitter Box e {\n rate 1\n}\n",
       "W:emitter@1(W:Box@1 W:e@1 {@1(W:rate@2(W:1@2)) }@3)"},
      {"inheritance", "emitter Box e : base {\n}\n",
       "W:emitter@1(W:Box@1 W:e@1 :@1(W:base@1) {@1 }@2)"},
      {"colon keeps quotes, values lose them", "a \"q\" : \"b\" c\n",
       "W:a@1(Q:q@1 :@1(Q:\"b\"@1 W:c@1))"},
      {"quoted phrase starting a statement is dropped", "\"lost\" a\n", "W:a@1"},
      {"stray closing brace at the top", "}\na\n", "}@1 W:a@2"},
      {"nested objects", "s x {\n t y {\n p 1\n }\n}\n",
       "W:s@1(W:x@1 {@1(W:t@2(W:y@2 {@2(W:p@3(W:1@3)) }@4)) }@5)"},
      {"import", "import a from b\nc\n", "I:import@1(W:a@1 W:b@1) W:c@2"},
      {"import without a target", "import\n", "I:import@1"},
      {"set", "set $v \"val\"\n", "S:set@1(V:$v@1 Q:val@1)"},
      {"set without a value", "set $v\n", "S:set@1(V:$v@1)"},
      {"set at the very end", "set", "S:set@1"},
      {"brace before a letter opens nothing", "a {b\n}\n", "W:a@1(W:{b@1) }@2"},
      {"colon with nothing after it", "a :\n", "W:a@1(:@1)"},
  };
  for (const SyntaxCase& c : cases) EXPECT_EQ(c.expected, concreteOf(c.text)) << c.what;
}

namespace {
// The most brace blocks on one path of the tree.
int braceDepth(const ge::PSConcreteNodeList& nodes) {
  int deepest = 0;
  for (const ge::PSConcreteNode* node : nodes) {
    // The brace node counts itself on top of the deepest block below it; taking the maximum means
    // that blocks side by side do not add up.
    const int inside = braceDepth(node->children) + (node->type == ge::CNODE_OPEN_BRACE ? 1 : 0);
    deepest = std::max(deepest, inside);
  }
  return deepest;
}
}  // namespace

// Brace blocks nest at most kMaxNesting deep: one level more is dropped whole.
TEST(PSScriptParser, BlocksNestAtMostTheLimit) {
  // The first round shows that the limit itself is still allowed, the second that going over it
  // costs only the extra level. For two levels the text would be "o {\no {\n}\n}\n".
  for (int levels : {ge::PSScriptParser::kMaxNesting, ge::PSScriptParser::kMaxNesting + 1}) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "o {\n";
    for (int i = 0; i < levels; ++i) text += "}\n";
    ge::PSScriptTokenList tokens;
    ge::PSScriptLexer().tokenize(text, "t", tokens);
    ge::PSConcreteNodeList nodes;
    ge::PSScriptParser().parse(nodes, tokens);
    EXPECT_EQ(ge::PSScriptParser::kMaxNesting, braceDepth(nodes)) << levels << " levels";
    ge::psDeleteConcreteNodes(nodes);
    ge::psDeleteTokens(tokens);
  }
}

TEST(PSScriptCompiler, AbstractShapes) {
  // In an object the first word is the class, an unquoted second word is the name, and the
  // remaining header words are values. A word with arguments but no block becomes a property, and
  // a word alone becomes an atom. Paired braces leave no nodes of their own, while a stray closing
  // one turns into an atom. A colon in a property becomes a nested property whose name is ":",
  // hence P::@1; in an object header it is an atom, and the base name does not appear.
  const SyntaxCase cases[] = {
      {"object with name and values", "emitter Box e v1 v2 {\n rate 5\n}\n",
       "O:emitter/Box@1[A:e@1 A:v1@1 A:v2@1]{P:rate@2(A:5@2)}"},
      {"object without a name", "technique {\n}\n", "O:technique/@1{}"},
      {"quoted kind is a value, not the name", "emitter \"Box\" {\n}\n", "O:emitter/@1[A:Box@1]{}"},
      {"colon among values nests a property", "a b : c\n", "P:a@1(A:b@1 P::@1(A:c@1))"},
      {"colon with base names in an object is an atom", "e K n : base {\n}\n",
       "O:e/K@1[A:n@1 A::@1]{}"},
      {"single word inside an object", "o {\n lone\n}\n", "O:o/@1{A:lone@2}"},
      {"stray closing brace at the top", "}\n", "A:}@1"},
      {"set and import are properties", "set $v 1\nimport a x b\n",
       "P:set@1(A:$v@1 A:1@1) P:import@2(A:a@2 A:b@2)"},
  };
  for (const SyntaxCase& c : cases) EXPECT_EQ(c.expected, abstractOf(c.text)) << c.what;
}

// The conversion steps are open to callers; outside a conversion they have no list to fill
// and make nothing.
TEST(PSScriptCompiler, VisitOutsideAConversionMakesNothing) {
  ge::PSScriptTokenList tokens;
  ge::PSScriptLexer().tokenize("o n {\n p 1\n}\n", "t", tokens);
  ge::PSConcreteNodeList concrete;
  ge::PSScriptParser().parse(concrete, tokens);
  ASSERT_FALSE(concrete.empty());
  ge::PSScriptCompiler* compiler = ge::PSScriptCompiler::Instance();
  // The results of these two calls are not used. If they left anything behind in the compiler, it
  // could show up in the conversion that follows, whose dump must hold exactly one object.
  compiler->visitList(concrete);
  compiler->visit(concrete.front());
  ge::PSAbstractNodeList out;
  compiler->buildAbstractTreeInto(concrete, out);
  EXPECT_EQ("O:o/n@1{P:p@2(A:1@2)}", pstest::dumpAbstract(out));
  ge::psDeleteAbstractNodes(out);
  ge::psDeleteConcreteNodes(concrete);
  ge::psDeleteTokens(tokens);
}

TEST(PSScriptCompiler, CloneIsDeepAndKeepsParents) {
  ge::PSAbstractNodeList nodes;
  pstest::compileText("o n v {\n p 1 2\n}\n", "t", nodes);
  ASSERT_EQ(1u, nodes.size());
  ge::PSAbstractNode* copy = nodes.front()->clone();
  // The copy is put in a list of its own so that it can be dumped and deleted with the list
  // functions.
  ge::PSAbstractNodeList copies{copy};
  EXPECT_EQ(pstest::dumpAbstract(nodes), pstest::dumpAbstract(copies));
  auto* object = static_cast<ge::PSObjectAbstractNode*>(copy);
  // Both kinds of child must point to the new object; a copied pointer to the original parent
  // would still give an equal dump.
  EXPECT_EQ(copy, object->children.front()->parent);
  EXPECT_EQ(copy, object->values.front()->parent);
  // Equal dumps do not prove a deep copy, because shared children would print the same, so the
  // addresses are compared too.
  EXPECT_NE(static_cast<ge::PSObjectAbstractNode*>(nodes.front())->children.front(),
            object->children.front());
  ge::psDeleteAbstractNodes(copies);
  ge::psDeleteAbstractNodes(nodes);
}

TEST(PSScriptCompiler, CachesByPathAndRetriesMissingFiles) {
  zxtest::TempDir dir;
  const std::string path = dir.file("late.pscript");
  // Starts as false so that the check after the first call proves that compile() set it, even
  // though that call returns null.
  bool first = false;
  ge::PSScriptCompiler* compiler = ge::PSScriptCompiler::Instance();
  EXPECT_EQ(nullptr, compiler->compile(path, first));
  EXPECT_TRUE(first);
  ASSERT_TRUE(zxtest::writeFile(path, "system s {\n}\n"));
  // The earlier failure must not have been remembered: the same path now gives a tree and still
  // counts as a first compile.
  const ge::PSAbstractNodeList* once = compiler->compile(path, first);
  ASSERT_NE(nullptr, once);
  EXPECT_TRUE(first);
  ASSERT_TRUE(zxtest::writeFile(path, "changed\n"));
  // The file now holds different text, yet the same list comes back. The list stays with the
  // compiler, so the test does not delete it.
  const ge::PSAbstractNodeList* twice = compiler->compile(path, first);
  EXPECT_EQ(once, twice);
  EXPECT_FALSE(first);
  EXPECT_EQ("O:system/s@1{}", pstest::dumpAbstract(*twice)) << "the file is not read again";
}

// The fixture script, dumped in full: every stage with its line numbers.
TEST(PSScriptCompiler, FixtureDumps) {
  const std::string path = zxtest::sourceDir() + "/tests/engine/particle3d/data/particles/fountain.pscript";
  const std::string text = ge::FileUtils::getInstance()->getStringFromFile(path);
  // Stops here if the fixture could not be read, instead of reporting three long differences
  // against empty dumps.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(
      "WORD:system@2 WORD:fountain@2 NL@2 OPEN:{@3 NL@3 WORD:scale@4 WORD:2@4 WORD:2@4 "
      "WORD:2@4 NL@4 WORD:keep_local@5 WORD:true@5 NL@5 WORD:technique@6 WORD:jet@6 NL@6 "
      "OPEN:{@7 NL@7 WORD:visual_particle_quota@8 WORD:300@8 NL@8 WORD:emitted_emitter_quota@9 "
      "WORD:5@9 NL@9 WORD:material@10 QUOTED:\"Flare\"@10 NL@10 WORD:default_particle_width@11 "
      "WORD:0.5@11 NL@11 WORD:default_particle_height@12 WORD:0.75@12 WORD:position@13 "
      "WORD:1@13 WORD:2@13 WORD:3@13 NL@13 WORD:max_velocity@14 WORD:12@14 NL@14 "
      "WORD:renderer@15 WORD:Billboard@15 NL@15 OPEN:{@16 NL@16 WORD:billboard_type@17 "
      "WORD:point@17 NL@17 CLOSE:}@18 NL@18 WORD:emitter@19 WORD:Point@19 WORD:spout@19 "
      "COLON::@19 WORD:base@19 NL@19 OPEN:{@20 NL@20 WORD:emission_rate@21 WORD:40@21 NL@21 "
      "WORD:time_to_live@23 NL@23 OPEN:{@24 NL@24 WORD:dyn_random@25 NL@25 WORD:min@26 "
      "WORD:1@26 NL@26 WORD:max@27 WORD:2@27 NL@27 CLOSE:}@28 NL@28 CLOSE:}@29 NL@29 "
      "WORD:lod_index@30 WORD:2@30 NL@30 WORD:unknown_word@31 WORD:1@31 NL@31 CLOSE:}@32 NL@32 "
      "WORD:technique@33 QUOTED:\"spray\"@33 NL@33 OPEN:{@34 NL@34 WORD:enabled@35 "
      "WORD:false@35 NL@35 WORD:visual_particle_quota@36 WORD:-1@36 NL@36 "
      "WORD:emitted_technique_quota@37 WORD:4@37 NL@37 CLOSE:}@38 NL@38 CLOSE:}@39 NL@39",
      tokensOf(text));
  // The parser has no list of allowed words: unknown_word gets the same shape as the known
  // settings around it. A block may also follow a word directly, as with time_to_live, whose brace
  // is then its first child.
  EXPECT_EQ(
      "W:system@2(W:fountain@2 {@3(W:scale@4(W:2@4 W:2@4 W:2@4) W:keep_local@5(W:true@5) "
      "W:technique@6(W:jet@6 {@7(W:visual_particle_quota@8(W:300@8) "
      "W:emitted_emitter_quota@9(W:5@9) W:material@10(Q:Flare@10) "
      "W:default_particle_width@11(W:0.5@11) "
      "W:default_particle_height@12(W:0.75@12 W:position@13 W:1@13 W:2@13 W:3@13) "
      "W:max_velocity@14(W:12@14) "
      "W:renderer@15(W:Billboard@15 {@16(W:billboard_type@17(W:point@17)) }@18) "
      "W:emitter@19(W:Point@19 W:spout@19 :@19(W:base@19) {@20(W:emission_rate@21(W:40@21) "
      "W:time_to_live@23({@24(W:dyn_random@25 W:min@26(W:1@26) W:max@27(W:2@27)) }@28)) }@29) "
      "W:lod_index@30(W:2@30) W:unknown_word@31(W:1@31)) }@32) "
      "W:technique@33(Q:spray@33 {@34(W:enabled@35(W:false@35) "
      "W:visual_particle_quota@36(W:-1@36) W:emitted_technique_quota@37(W:4@37)) }@38)) }@39)",
      concreteOf(text));
  EXPECT_EQ(
      "O:system/fountain@2{P:scale@4(A:2@4 A:2@4 A:2@4) P:keep_local@5(A:true@5) "
      "O:technique/jet@6{P:visual_particle_quota@8(A:300@8) P:emitted_emitter_quota@9(A:5@9) "
      "P:material@10(A:Flare@10) P:default_particle_width@11(A:0.5@11) "
      "P:default_particle_height@12(A:0.75@12 A:position@13 A:1@13 A:2@13 A:3@13) "
      "P:max_velocity@14(A:12@14) O:renderer/Billboard@15{P:billboard_type@17(A:point@17)} "
      "O:emitter/Point@19[A:spout@19 A::@19]{P:emission_rate@21(A:40@21) "
      "O:time_to_live/@23{A:dyn_random@25 P:min@26(A:1@26) P:max@27(A:2@27)}} "
      "P:lod_index@30(A:2@30) P:unknown_word@31(A:1@31)} "
      "O:technique/@33[A:spray@33]{P:enabled@35(A:false@35) P:visual_particle_quota@36(A:-1@36) "
      "P:emitted_technique_quota@37(A:4@37)}}",
      abstractOf(text));
}

TEST(PSScriptCompiler, MaterialFixtureDump) {
  const std::string path = zxtest::sourceDir() + "/tests/engine/particle3d/data/materials/more/upper.MATERIAL";
  const std::string text = ge::FileUtils::getInstance()->getStringFromFile(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(
      "O:material/Upper@1{O:technique/@3{O:pass/@3{P:scene_blend@3(A:modulate@3)}}} "
      "O:material/Flare@6{O:technique/@8{O:pass/@10{P:scene_blend@12(A:replace@12)}}}",
      abstractOf(text));
}

}  // namespace
