// Markdown parsing: relations, wiki links, observations, fences, headings and front matter.
#include <gtest/gtest.h>

#include "vemora/mdgraph/markdown.h"

namespace tolva::vemora::md {
namespace {

using Rels = std::vector<MdRelation>;

TEST(Markdown, RelationsAndWikiLinks) {
  struct Case {
    const char* text;
    Rels relations;
  };
  const Case cases[] = {
      {"- depends_on: [[Roadmap 2025|the roadmap]]", {{"depends_on", "Roadmap 2025"}}},
      {"See [[A]] and [[B#Intro]] and [[A]]", {{"links_to", "A"}, {"links_to", "B"}}},
      {"* Blocks [[X]] and [[Y]]", {{"blocks", "X"}, {"links_to", "Y"}}},
      {"- Зависит_от: [[План]]", {{"зависит_от", "План"}}},
      {"- links_to: [[A]]\nsee [[A]]", {{"links_to", "A"}}},  // one pair once
      {"[[ | alias]] [[#only-anchor]] [[ ok ]]", {{"links_to", "ok"}}},
      {"# See [[X]]", {}},  // headings are not scanned for links
      {"```\n[[Hidden]]\n```\n[[Shown]]", {{"links_to", "Shown"}}},
      {"~~~\n[[Hidden]]\n~~~", {}},
      {"```\n    ```\n[[Still code]]", {}},        // an indented line does not close the fence
      {"```\n``\n[[Still code]]", {}},            // a shorter run does not close it
      {"```\n````\n[[After]]", {{"links_to", "After"}}},  // a longer run does
      {"```\n~~~\n[[Still code]]", {}},           // nor does the other fence character
      {"``` js ` x\n[[Not a fence]]", {{"links_to", "Not a fence"}}},
      {"    ```\n[[Indented fence is text]]", {{"links_to", "Indented fence is text"}}},
      {"[[broken\nline]]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_markdown(c.text).relations, c.relations) << c.text;
}

TEST(Markdown, Observations) {
  struct Case {
    const char* line;
    std::vector<MdObservation> observations;
  };
  const Case cases[] = {
      {"- [idea] Use caching #perf #Perf", {{"idea", "Use caching", {"perf"}}}},
      {"- [x] done task", {}},
      {"- [X] done task", {}},
      {"- [ ] open task", {}},
      {"- [-] skipped", {}},
      {"- [idea] #only-tags", {{"idea", "#only-tags", {"only-tags"}}}},
      {"  + [Risk ] Disk fills up #ops/storage  ", {{"risk", "Disk fills up", {"ops/storage"}}}},
      {"- [Идея] кэш#не-тег #тег", {{"идея", "кэш#не-тег", {"тег"}}}},
      {"- [aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa] too long", {}},  // 41 characters
      {"- [aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa] ok", {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "ok", {}}}},
      {"-[idea] no blank", {}},
      {"- [idea]x", {}},
      {"- [idea] ", {}},
      {"- [idea]  \t", {{"idea", "", {}}}},  // only blanks after the bracket: an empty text
  };
  for (const auto& c : cases) EXPECT_EQ(parse_markdown(c.line).observations, c.observations) << c.line;
  // A relation line is not an observation even when it also has a bracket.
  auto doc = parse_markdown("- [idea] see [[X]]\n- rel: [[Y]] [z] text");
  ASSERT_EQ(doc.observations.size(), 1u);
  EXPECT_EQ(doc.observations[0].text, "see [[X]]");
  EXPECT_EQ(doc.relations, (Rels{{"links_to", "X"}, {"rel", "Y"}}));
}

TEST(Markdown, TitlesFromFrontMatterAndHeadings) {
  struct Case {
    const char* text;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"---\ntitle: \"My Note\"\n---\n# Heading", "My Note"},
      {"--- yaml\r\n  title: 'A'  \r\ntitle: B\r\n...\r\nbody", "B"},
      {"---\ntitle: \"\"\n---\n# Fallback", "Fallback"},
      {"---\ntitle: Lost\n# First", "First"},  // no closing line: no front matter
      {"## Sub\n# First\n# Second", "First"},
      {"```\n# Code\n```\n# Real", "Real"},
      {"#tag line\n####### seven", std::nullopt},
      {"#  Spaced   title  ##  ", "Spaced   title"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_markdown(c.text).title, c.title) << c.text;

  auto fm = parse_markdown("---\ntitle: T\n---\n[[Link]]");
  EXPECT_EQ(fm.relations, (Rels{{"links_to", "Link"}}));
  auto open = parse_markdown("---\n[[Kept]]");  // without front matter its first lines are body
  EXPECT_EQ(open.relations, (Rels{{"links_to", "Kept"}}));

  using Heading = std::optional<std::pair<int, std::string>>;
  const std::pair<std::string, Heading> headings[] = {
      {"### Three ###", Heading{{3, "Three"}}},
      {"#\tTabbed\t#\t", Heading{{1, "Tabbed"}}},
      {"##\tA\t \t##\t#", Heading{{2, "A\t \t##"}}},  // only the last run of "#" closes it
      {"# #", Heading{{1, ""}}},
      {"# ", Heading{{1, ""}}},
      {"###### Six", Heading{{6, "Six"}}},
      {"####### Seven", std::nullopt},
      {"######", std::nullopt},
      {"#tag", std::nullopt},
      {" # Indented", std::nullopt},
      {"# Bad \xFF byte", std::nullopt},
  };
  for (const auto& [line, heading] : headings) EXPECT_EQ(heading_of(line), heading) << line;

  // A long run of blanks inside a heading keeps it one heading: its text is the title and its
  // links are not read.
  const std::string gap(400, ' ');
  MdDoc wide = parse_markdown("# Итоги" + gap + "2026 [[Скрыто]]\n");
  EXPECT_EQ(wide.title, "Итоги" + gap + "2026 [[Скрыто]]");
  EXPECT_TRUE(wide.relations.empty());
  EXPECT_EQ(fence_body("   ```"), "```");
  EXPECT_FALSE(fence_body("    ```"));
  EXPECT_FALSE(fence_body("  \t```"));
}

TEST(Markdown, HugeLinesFinish) {
  // A megabyte of blanks, and lines that would make a backtracking matcher crawl, parse to
  // nothing without hanging.
  std::string blanks(1 << 20, ' ');
  MdDoc doc = parse_markdown(blanks + "\n" + "- " + blanks + "x\n" + std::string(1 << 19, '[') + "\n" +
                             "- [a] " + std::string(1 << 18, ' ') + "x\n# " + blanks);
  EXPECT_TRUE(doc.relations.empty());
  EXPECT_EQ(doc.title, "");

  // Long lines still give what they hold.
  std::string garbage;
  for (int i = 0; i < 100000; ++i) garbage += "[[a";
  MdDoc linked = parse_markdown(garbage + "] [[ok]]\n- [note] start" + blanks + "end #t");
  EXPECT_EQ(linked.relations, (Rels{{"links_to", "ok"}}));
  ASSERT_EQ(linked.observations.size(), 1u);
  EXPECT_EQ(linked.observations[0].text, "start" + blanks + "end");
  EXPECT_EQ(linked.observations[0].tags, std::vector<std::string>{"t"});
}

}  // namespace
}  // namespace tolva::vemora::md
