// The MIME walk's fuzz entry (fuzz/mime_fuzz.cpp) run inside the test build, under the
// sanitizers, over seeds that reach its corners (nesting past the depth limit, a boundary inside
// a longer one, no closing delimiter, broken encodings) and a bounded number of seeded mutations
// of each. `make fuzz` runs the same entry with libFuzzer for longer.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tolva::mail {
namespace {

std::string nested(int levels, const std::string& core) {
  std::string entity = core;
  for (int level = levels; level > 0; --level) {
    const std::string b = "n" + std::to_string(level) + "x";
    entity = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n" + entity + "\r\n--" + b + "--";
  }
  return entity;
}

std::vector<std::string> seeds() {
  return {
      "",
      "\r\n",
      "\n\n\n",
      "Subject: =?UTF-8?B?0J7RgtGH0ZHRgg==?= =?windows-1251?Q?=B9_=96?= =?x?q?=\r\n\r\nbody",
      nested(70, "Content-Type: text/plain\r\n\r\ncore"),
      nested(200, "Content-Disposition: attachment; filename=\"../../x\"\r\n\r\ndeep"),
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: multipart/mixed; boundary=bb\r\n\r\n"
      "--bb\r\n\r\ninner\r\n--bb--\r\n--b--\r\n",
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nkept\r\n--b\r\n\r\nno closing delimiter",
      "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n----------------",
      "Content-Type: multipart/alternative; boundary=\"q\"\r\n\r\n--q\n\nlf only\n--q\nContent-Type: text/html\n\n"
      "<b>x</b><script>y</script>\n--q--",
      "Content-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename*=x; filename=\"a\\\"b\\\\c\"\r\n\r\n0J/R\r\n=\r\n--z\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\nContent-Type: text/plain; charset=cp1251\r\n\r\n=C0=\r\n=FF=Z\r\n--z--",
      "Content-Type: image/png; name=" + std::string(400, 'n') + ".png\r\n\r\nPNG",
      "Content-Disposition: attachment; filename=\"" + std::string(300, '\xD0') + "\"\r\n\r\nbytes",
      "Content-Type: multipart/mixed; boundary=d\r\n\r\n--d\r\nContent-Disposition: attachment; filename=\" .. \"\r\n\r\n"
      "x\r\n--d\r\nContent-Disposition: attachment; filename=\" . \"\r\n\r\ny\r\n--d--",
  };
}

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// Small edits that keep most of the structure: a byte changed, a delimiter or a line break put
// in, a piece cut out or repeated.
std::string mutate(std::string input, std::mt19937& random) {
  static const std::string pieces[] = {"--", "\r\n", "\n", "=?", "?=", "\"", "--b", "boundary=", "=\r\n", "{"};
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits; ++e) {
    const size_t at = input.empty() ? 0 : random() % input.size();
    switch (random() % 5) {
      case 0:
        if (!input.empty()) input[at] = static_cast<char>(random() % 256);
        break;
      case 1: input.insert(at, pieces[random() % std::size(pieces)]); break;
      case 2: input.erase(at, random() % 16); break;
      case 3: input.insert(at, input.substr(at, random() % 64)); break;
      default: input.resize(at); break;
    }
  }
  return input;
}

TEST(MimeFuzzEntry, SeedsAndSeededMutationsRunClean) {
  std::mt19937 random(20260303);
  for (const std::string& seed : seeds()) {
    run(seed);
    for (int i = 0; i < 300; ++i) run(mutate(seed, random));
  }
}

}  // namespace
}  // namespace tolva::mail
