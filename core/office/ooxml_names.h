// Fixed texts of the Office Open XML packages that the writers build and the patchers touch:
// the XML declaration, namespaces, relationship types and content types (ECMA-376,
// transitional). Constants only.
#pragma once

#include <string_view>

namespace tolva::office::ooxml {

inline constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

inline constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kOfficeRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kWordprocessingNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kSpreadsheetNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

inline constexpr std::string_view kOfficeDocumentRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kStylesRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kWorksheetRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
// The calculation chain's relationship type ends with this; patchers find the chain by it.
inline constexpr std::string_view kCalcChainRelSuffix = "/calcChain";

inline constexpr std::string_view kRelsDefault =
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)";
inline constexpr std::string_view kXmlDefault = R"(<Default Extension="xml" ContentType="application/xml"/>)";

}  // namespace tolva::office::ooxml
