// Tags are found with the tokenizer and cut out or edited as byte ranges of the part's text.
#include "office/xlsx_calc_chain.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "office/ooxml_names.h"
#include "office/xml.h"

namespace tolva::office {
namespace {

// Takes the stored calculation chain out of an unpacked workbook and marks the workbook for full
// recalculation. request_full_calculation erases the chain part, then edit_part hands the text of
// three other parts to an edit and stores it back if it changed. Both kinds of edit rely on
// start_tags for byte positions, which hold only until the text before them is altered, so the
// edits work backwards or stop after one change.
constexpr std::string_view kChainPart = "xl/calcChain.xml";

// The children of a workbook that come after calcPr, in the order the format fixes.
constexpr std::array<std::string_view, 9> kAfterCalcPr = {"oleSize",       "customWorkbookViews", "pivotCaches",
                                                          "smartTagPr",    "smartTagTypes",       "webPublishing",
                                                          "fileRecoveryPr", "webPublishObjects",  "extLst"};

struct Tag {
  XmlToken token;
  size_t start = 0;  // the "<"
  size_t end = 0;    // after the ">"
  size_t depth = 0;  // 0 for the root element
};

std::string_view local_name(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Every start tag of the text with its byte range and element depth.
std::vector<Tag> start_tags(std::string_view text) {
  std::vector<Tag> tags;
  size_t depth = 0;
  XmlScanner scanner(text);
  XmlToken tok;
  while (scanner.next(tok)) {
    if (tok.kind == XmlToken::Kind::Close) {
      if (depth > 0) --depth;
      continue;
    }
    if (tok.kind != XmlToken::Kind::Open) continue;
    const size_t at = static_cast<size_t>(tok.name.data() - text.data());
    const size_t start = text.rfind('<', at);
    const size_t gt = text.find('>', at);
    if (start == std::string_view::npos || gt == std::string_view::npos) continue;
    // Recorded before depth is raised, so the root gets 0 and its children, which
    // set_full_calculation looks at, get 1.
    tags.push_back({tok, start, gt + 1, depth});
    if (!tok.self_closing) ++depth;
  }
  return tags;
}

// Removes every element whose start tag `matches` (with its end tag when it has one).
void remove_elements(std::string& text, const std::function<bool(const XmlToken&)>& matches) {
  const std::vector<Tag> tags = start_tags(text);
  // Last tag first: an erase moves only the bytes behind it, so offsets and names of earlier tags
  // stay good.
  for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
    if (!matches(it->token)) continue;
    size_t end = it->end;
    if (!it->token.self_closing) {
      const std::string close = "</" + std::string(it->token.name) + ">";
      const size_t at = text.find(close, end);
      if (at != std::string::npos) end = at + close.size();
    }
    text.erase(it->start, end - it->start);
  }
}

void edit_part(EntryMap& entries, std::string_view name, const std::function<void(std::string&)>& edit) {
  auto part = entries.find(std::string(name));
  if (part == entries.end()) return;
  std::string text = utf8::decode_lossy(part->second);
  // Copied after decoding, so a change made by decoding alone does not replace the stored part.
  const std::string before = text;
  edit(text);
  if (text != before) part->second = std::move(text);
}

// Sets fullCalcOnLoad="1" on the workbook's calcPr, creating calcPr in its place when missing.
void set_full_calculation(std::string& workbook) {
  const std::vector<Tag> tags = start_tags(workbook);
  if (tags.empty()) return;
  const std::string_view root = tags.front().token.name;
  // For a root x:workbook this keeps x:, so a new element becomes x:calcPr and stays in the root's
  // namespace.
  const std::string prefix(root.substr(0, root.size() - local_name(root).size()));
  std::optional<size_t> insert_at;
  for (const auto& tag : tags) {
    if (tag.depth != 1) continue;
    const std::string_view name = local_name(tag.token.name);
    if (name == "calcPr") {
      const size_t name_end = static_cast<size_t>(tag.token.name.data() - workbook.data()) + tag.token.name.size();
      for (char quote : {'"', '\''}) {
        const std::string needle = std::string("fullCalcOnLoad=") + quote;
        const size_t at = workbook.find(needle, name_end);
        // A hit must lie inside this tag and follow white space, so the end of a longer attribute
        // name is not taken for it.
        if (at == std::string::npos || at >= tag.end || !uni::is_space(static_cast<unsigned char>(workbook[at - 1]))) continue;
        const size_t value = at + needle.size();
        const size_t value_end = workbook.find(quote, value);
        if (value_end != std::string::npos && value_end < tag.end) workbook.replace(value, value_end - value, "1");
        return;
      }
      // The attribute goes straight after the element name, so the ones already there stay as they
      // are.
      workbook.insert(name_end, " fullCalcOnLoad=\"1\"");
      return;
    }
    // Only the first such child is kept, and the loop goes on because a calcPr found later still
    // takes precedence.
    if (!insert_at && std::find(kAfterCalcPr.begin(), kAfterCalcPr.end(), name) != kAfterCalcPr.end()) {
      insert_at = tag.start;
    }
  }
  // None of the later siblings is there, so the element goes last, before the root's end tag. A
  // root without one is left unchanged.
  if (!insert_at) {
    const size_t close = workbook.rfind("</" + std::string(root) + ">");
    if (close == std::string::npos) return;
    insert_at = close;
  }
  workbook.insert(*insert_at, "<" + prefix + "calcPr fullCalcOnLoad=\"1\"/>");
}

}  // namespace

void request_full_calculation(EntryMap& entries) {
  // The part, its Override and its Relationship go together, since either entry would otherwise
  // point at a part that is gone. Erasing an absent key does nothing, so a workbook without a
  // chain passes through here too.
  entries.erase(std::string(kChainPart));
  edit_part(entries, "[Content_Types].xml", [](std::string& text) {
    remove_elements(text, [](const XmlToken& tok) {
      return local_name(tok.name) == "Override" &&
             uni::ascii_lower(extract_attr(tok.attrs, "PartName").value_or("")) == "/xl/calcchain.xml";
    });
  });
  edit_part(entries, "xl/_rels/workbook.xml.rels", [](std::string& text) {
    remove_elements(text, [](const XmlToken& tok) {
      return local_name(tok.name) == "Relationship" &&
             extract_attr(tok.attrs, "Type").value_or("").ends_with(ooxml::kCalcChainRelSuffix);
    });
  });
  edit_part(entries, "xl/workbook.xml", set_full_calculation);
}

}  // namespace tolva::office
