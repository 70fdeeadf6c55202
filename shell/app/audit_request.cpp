// Reading the audit file.
#include "app/audit_request.h"

#include <nlohmann/json.hpp>

#include "common/files.h"

namespace tolva::shell {

namespace {

using nlohmann::json;

Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto field = object.find(key);
  if (field == object.end() || field->is_null()) return std::optional<std::string>();
  if (!field->is_string()) return fail("`" + std::string(key) + "` is not a string");
  return std::optional<std::string>(field->get<std::string>());
}

Result<AuditCase> read_case(const json& one) {
  if (!one.is_object()) return fail("a case is not an object");
  for (const char* key : {"name", "width", "height"}) {
    auto field = one.find(key);
    if (field == one.end()) return fail("missing field `" + std::string(key) + "`");
    const bool right = std::string_view(key) == "name" ? field->is_string() : field->is_number();
    if (!right) return fail("`" + std::string(key) + "` has the wrong type");
  }
  AuditCase out;
  out.name = one["name"].get<std::string>();
  out.width = one["width"].get<double>();
  out.height = one["height"].get<double>();
  if (auto wait = one.find("waitMs"); wait != one.end() && !wait->is_null()) {
    if (!wait->is_number_unsigned()) return fail("`waitMs` is not an unsigned integer");
    out.wait_ms = wait->get<uint64_t>();
  }
  TOLVA_TRY_ASSIGN(out.setup_js, optional_text(one, "setupJs"));
  TOLVA_TRY_ASSIGN(out.checks_js, optional_text(one, "checksJs"));
  return out;
}

}  // namespace

Result<AuditSpec> read_audit_spec(const std::string& path) {
  auto text = read_file(path);
  if (!text) return fail("[wk-audit] cannot read spec " + path + ": " + text.error());
  auto invalid = [](const std::string& why) { return fail("[wk-audit] invalid spec JSON: " + why); };
  const json audit = json::parse(*text, nullptr, false);
  if (audit.is_discarded()) return invalid("not a JSON document");
  if (!audit.is_object()) return invalid("not an object");
  auto out_dir = audit.find("outDir");
  if (out_dir == audit.end()) return invalid("missing field `outDir`");
  if (!out_dir->is_string()) return invalid("`outDir` is not a string");
  AuditSpec spec;
  spec.out_dir = out_dir->get<std::string>();
  if (auto cases = audit.find("cases"); cases != audit.end() && !cases->is_null()) {
    if (!cases->is_array()) return invalid("`cases` is not a list");
    for (const json& one : *cases) {
      auto read = read_case(one);
      if (!read) return invalid(read.error());
      spec.cases.push_back(std::move(*read));
    }
  }
  return spec;
}

}  // namespace tolva::shell
