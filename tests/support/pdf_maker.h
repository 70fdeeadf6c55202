// Hand-built PDF documents for the tests and the benchmark of the PDF reader: one page per content
// stream, Helvetica as the font and a correct cross-reference table, so that pdftotext reads them
// as any other document. Header-only (zlib alone), so benchmark builds without the test libraries
// can use it too. Pure functions, safe from any thread.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolva::testing {

// The data as one zlib stream (the /FlateDecode form), at level 6.
inline std::string zlib_compress(std::string_view data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
  out.resize(size);
  return out;
}

// The document whose page i shows page_streams[i]; `compress` stores the streams deflated.
inline std::string build_pdf(const std::vector<std::string>& page_streams, bool compress) {
  std::vector<std::string> objects;
  const size_t pages = page_streams.size();
  std::string kids;
  for (size_t i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    const std::string data = compress ? zlib_compress(page_streams[i]) : page_streams[i];
    objects.push_back("<< /Length " + std::to_string(data.size()) + (compress ? " /Filter /FlateDecode" : "") +
                      " >>\nstream\n" + data + "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    std::string num = std::to_string(off);
    pdf += std::string(10 - num.size(), '0') + num + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace tolva::testing
